/*
 * Checks how the port menu describes a port and how it pairs device files with their stable names.
 * Each test gets a fresh temporary folder in which plain files play the devices and symbolic links
 * in a subfolder play the stable names. The links are read first as a table from device to name,
 * then used to build the list of choices. Paths must match exactly, so the helpers return them in
 * the form the code under test is expected to give.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "ui/port_choices.h"

// The port menu's entries over a folder of stable names made of links in a
// temporary folder, leading to plain files that stand for device files.
class TestPortChoices : public QObject {
    Q_OBJECT

private slots:
    void init();

    void shouldDescribeAPortByWhatIsKnown_data();
    void shouldDescribeAPortByWhatIsKnown();
    void shouldFindTheStableNamesOfDevices();
    void shouldOfferTheStableNameAfterThePlainOne();
    void shouldMissNothingWithoutAStableNameFolder();

private:
    QString make_device(const QString& name);
    QString make_stable_name(const QString& name, const QString& target);

    std::unique_ptr<QTemporaryDir> dir_;
    QString by_id_;
};

void TestPortChoices::init() {
    // Replacing the pointer removes the folder of the test before, so no device or link is carried
    // over.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    by_id_ = dir_->filePath(QStringLiteral("by-id"));
    QVERIFY(QDir().mkpath(by_id_));
}

// Returns the path with all links resolved, because the temporary folder may itself be reached
// through one, and the table of stable names is looked up by the resolved target. Empty when the
// file could not be made.
QString TestPortChoices::make_device(const QString& name) {
    const QString path = dir_->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QString();
    }
    return QFileInfo(path).canonicalFilePath();
}

// The link's own path is made absolute but not resolved, as resolving would give the device
// instead of the name. The target need not exist, which one test uses for a dangling link.
QString TestPortChoices::make_stable_name(const QString& name, const QString& target) {
    const QString path = QDir(by_id_).filePath(name);
    return QFile::link(target, path) ? QFileInfo(path).absoluteFilePath() : QString();
}

void TestPortChoices::shouldDescribeAPortByWhatIsKnown_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("stable");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing known") << ""
                                   << ""
                                   << "" << false << "/dev/ttyUSB0";
    QTest::newRow("all known") << "FT232R USB UART"
                               << "FTDI"
                               << "A10K3" << false
                               << "/dev/ttyUSB0 — FT232R USB UART, FTDI, серийный номер A10K3";
    // Missing parts are left out together with their comma, so no gap or trailing separator
    // remains.
    QTest::newRow("no serial number")
        << "USB-Serial Controller"
        << "Prolific"
        << "" << false << "/dev/ttyUSB0 — USB-Serial Controller, Prolific";
    QTest::newRow("serial number only") << ""
                                        << ""
                                        << "0001" << false << "/dev/ttyUSB0 — серийный номер 0001";
    // A stable name is long and hides which device it means, so the short device name follows in
    // brackets before the description.
    QTest::newRow("stable name") << "FT232R USB UART"
                                 << "FTDI"
                                 << "A10K3" << true
                                 << "/dev/serial/by-id/usb-FTDI_A10K3-if00-port0 (ttyUSB0) — "
                                    "FT232R USB UART, FTDI, серийный номер A10K3";
}

void TestPortChoices::shouldDescribeAPortByWhatIsKnown() {
    QFETCH(QString, description);
    QFETCH(QString, manufacturer);
    QFETCH(QString, serial);
    QFETCH(bool, stable);
    QFETCH(QString, text);

    PortChoice choice;
    choice.name = stable ? QStringLiteral("/dev/serial/by-id/usb-FTDI_A10K3-if00-port0")
                         : QStringLiteral("/dev/ttyUSB0");
    // The device is the same in both cases; only the name and the stable flag decide whether
    // "(ttyUSB0)" appears in the text.
    choice.device = QStringLiteral("/dev/ttyUSB0");
    choice.description = description;
    choice.manufacturer = manufacturer;
    choice.serial_number = serial;
    choice.stable = stable;
    QCOMPARE(choice.text(), text);
}

void TestPortChoices::shouldFindTheStableNamesOfDevices() {
    const QString first = make_device(QStringLiteral("ttyUSB0"));
    const QString second = make_device(QStringLiteral("ttyACM0"));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    const QString first_name = make_stable_name(QStringLiteral("usb-FTDI_A-if00-port0"), first);
    const QString second_name = make_stable_name(QStringLiteral("usb-Arduino_B-if00"), second);
    // A second name for the same device, a dangling link and a plain file
    // are no stable names of a device the system has.
    QVERIFY(!make_stable_name(QStringLiteral("usb-FTDI_A-if00-port0-again"), first).isEmpty());
    QVERIFY(!make_stable_name(QStringLiteral("usb-gone"), dir_->filePath("ttyUSB9")).isEmpty());
    QFile plain(QDir(by_id_).filePath(QStringLiteral("not-a-link")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    const QHash<QString, QString> names = stable_port_names(by_id_);
    // The folder holds five entries, but only two devices exist behind links.
    QCOMPARE(names.size(), 2);
    // Of the two links to this device the one without "-again" is expected, which is also the
    // first in name order.
    QCOMPARE(names.value(first), first_name);
    QCOMPARE(names.value(second), second_name);
}

void TestPortChoices::shouldOfferTheStableNameAfterThePlainOne() {
    const QString usb = make_device(QStringLiteral("ttyUSB0"));
    const QString other = make_device(QStringLiteral("ttyS4"));
    const QString acm = make_device(QStringLiteral("ttyACM0"));
    const QString usb_name = make_stable_name(QStringLiteral("usb-FTDI_A-if00-port0"), usb);
    const QString acm_name = make_stable_name(QStringLiteral("usb-Arduino_B-if00"), acm);
    QVERIFY(!usb_name.isEmpty() && !acm_name.isEmpty() && !other.isEmpty());
    const QString network = QStringLiteral("socket://127.0.0.1:4001");

    // The ACM port is listed by its stable name already, as when it is open.
    const QList<PortChoice> choices = port_choices({usb, other, acm_name, network}, by_id_);
    QStringList names;
    QStringList devices;
    QList<bool> stable;
    for (const PortChoice& choice : choices) {
        names << choice.name;
        devices << choice.device;
        stable << choice.stable;
    }
    QCOMPARE(names, (QStringList{usb, usb_name, other, acm_name, network}));
    QCOMPARE(devices, (QStringList{usb, usb, other, acm, network}));
    QCOMPARE(stable, (QList<bool>{false, true, false, true, false}));
    // Plain files have no description, maker or serial number, so the text ends after the brackets
    // with no dash.
    QCOMPARE(choices[1].text(), usb_name + QStringLiteral(" (ttyUSB0)"));
}

void TestPortChoices::shouldMissNothingWithoutAStableNameFolder() {
    const QString usb = make_device(QStringLiteral("ttyUSB0"));
    // The folder does not exist when no serial adapter is plugged in, so a missing one must count
    // as empty, not as an error.
    const QList<PortChoice> choices =
        port_choices({usb}, dir_->filePath(QStringLiteral("no-such-folder")));
    QCOMPARE(choices.size(), 1);
    QCOMPARE(choices.first().name, usb);
    QVERIFY(!choices.first().stable);
    QCOMPARE(choices.first().text(), usb);
}

QTEST_GUILESS_MAIN(TestPortChoices)
#include "tst_port_choices.moc"

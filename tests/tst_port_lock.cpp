/*
 * Checks that port_lock() finds the process holding a serial port from its lock file, and that
 * port_device_path() gives one name to a port reached by different paths. init() makes a plain
 * file that plays the port and works out the lock file's path; a test writes the lock and asks
 * about the port. The lock file lies outside the temporary folder, so cleanup() has to remove it
 * separately.
 */
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

#include "device/port_lock.h"

// Lock files as the programs that hold serial ports write them, in the
// system's lock directory, for a port named by a path of this test's own.
class TestPortLock : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldFindTheHolderOfALock_data();
    void shouldFindTheHolderOfALock();
    void shouldNameOnePortOneWay();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString port_;
    QString lock_file_;
};

// QtTest runs this before each test function and each data row, so a row starts with a new port
// path and no lock left by the row before.
void TestPortLock::init() {
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable()) {
        QSKIP("the system's lock directory cannot be written");
    }
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    port_ = dir_->filePath(QStringLiteral("ttyTEST"));
    QFile device(port_);
    QVERIFY(device.open(QIODevice::WriteOnly));
    // Slashes become underscores, the leading one too: /tmp/x/ttyTEST gives LCK.._tmp_x_ttyTEST.
    // The folder is resolved first because /var/lock is often a link, and the test compares this
    // path with the one port_lock() returns.
    lock_file_ = QFileInfo(QStringLiteral("/var/lock")).canonicalFilePath() +
                 QStringLiteral("/LCK..") + QString(port_).replace(QLatin1Char('/'), '_');
}

void TestPortLock::cleanup() {
    // The path is still empty when init() skipped before setting it. Where the test wrote no lock,
    // remove() just returns false.
    if (!lock_file_.isEmpty()) {
        QFile::remove(lock_file_);
    }
    dir_.reset();
}

void TestPortLock::shouldFindTheHolderOfALock_data() {
    // This process is certain to be running during the lookup, so its pid serves the rows that
    // expect a held port.
    const qint64 self = QCoreApplication::applicationPid();
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    ended.waitForFinished();
    const qint64 gone = ended.processId();
    qint32 binary = qint32(self);

    QTest::addColumn<bool>("written");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("held");
    QTest::newRow("no lock file") << false << QByteArray() << false;
    QTest::newRow("pid, program and host, one a line")
        << true << QByteArray::number(self) + "\nzentar4\nhost\n"
        << true;
    QTest::newRow("pid padded to ten columns")
        << true << QByteArray::number(self).rightJustified(10, ' ') + '\n'
        << true;
    // The four bytes are in the machine's own order; QByteArray copies them, so the row outlives
    // the local variable.
    QTest::newRow("pid as four binary bytes")
        << true << QByteArray(reinterpret_cast<const char*>(&binary), 4) << true;
    QTest::newRow("pid of a process that has ended") << true << QByteArray::number(gone) + '\n'
                                                     << false;
    QTest::newRow("empty file") << true << QByteArray() << false;
    QTest::newRow("text without a pid") << true << QByteArray("locked\n") << false;
}

void TestPortLock::shouldFindTheHolderOfALock() {
    QFETCH(bool, written);
    QFETCH(QByteArray, content);
    QFETCH(bool, held);

    // The block closes the file on leaving, which flushes the content before port_lock() reads it.
    if (written) {
        QFile file(lock_file_);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
    }
    const std::optional<PortLock> lock = port_lock(port_);
    QCOMPARE(bool(lock), held);
    if (held) {
        QCOMPARE(lock->pid, QCoreApplication::applicationPid());
        QCOMPARE(lock->file, lock_file_);
    }

    // A link to the port leads to the same lock.
    const QString link = dir_->filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(port_, link));
    QCOMPARE(bool(port_lock(link)), held);
}

void TestPortLock::shouldNameOnePortOneWay() {
    const QString link = dir_->filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(port_, link));
    // The expected name is asked for, not spelled out, since the temporary folder may itself lie
    // behind a link.
    const QString device = port_device_path(port_);
    QCOMPARE(port_device_path(link), device);
    QCOMPARE(port_device_path(dir_->path() + QStringLiteral("/./ttyTEST")), device);
    if (QFileInfo::exists(QStringLiteral("/dev/null"))) {
        QCOMPARE(port_device_path(QStringLiteral("null")), QStringLiteral("/dev/null"));
    }
}

QTEST_GUILESS_MAIN(TestPortLock)
#include "tst_port_lock.moc"

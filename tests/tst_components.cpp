/*
 * Drives the objects that Components hands out (port manager, editor, levels indicator, preset
 * manager and settings) against a device simulator and checks what they do to each other. A
 * typical test writes settings.ini into the temporary working folder, calls Components::Create()
 * to get a registry that has read it, attaches its signal spies and then calls
 * Components::Start(), where the automatic connection is made. That order matters: the settings
 * must be there first, and a spy attached after Start() could miss early signals. Calling Create()
 * again replaces the registry, which is how some tests get the settings written back to disk.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstring>
#include <memory>

#include "app/components.h"
#include "device/port_lock.h"
#include "editor/editor_commands.h"
#include "editor/preset_manager.h"
#include "simulator/device_simulator.h"

namespace {

// Stricter than the == of DeviceConfig, which leaves out bits such as UnitPresent: here a
// difference in a single status bit counts. The tests use this form where the device's own bits
// have to arrive unchanged.
bool same_bytes(const DeviceConfig& a, const DeviceConfig& b) {
    return std::memcmp(&a, &b, sizeof(DeviceConfig)) == 0;
}

}  // namespace

// The registry end to end: a simulated device on a pseudo-terminal that the
// settings name in "ExtraPorts", a fresh registry and working folder per test.
class TestComponents : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shouldBuildTheRegistryOnce();
    void shouldAutoConnectToAnExtraPortAtStart();
    void shouldOfferAndAutoConnectToANetworkPort_data();
    void shouldOfferAndAutoConnectToANetworkPort();
    void shouldNotAutoConnect_data();
    void shouldNotAutoConnect();
    void shouldMarkEditorAndIndicatorBeforeLaterReceivers();
    void shouldTakeTheDeviceConfigAsOneUndoStep();
    void shouldStoreThePortWhileOpenAndForgetItOnClose();
    void shouldKeepThePortWhenQuittingWithItOpen();
    void shouldOfferTheExtraPortOnlyWhileItIsNotOpen();
    void shouldSendTheEditedConfigToTheDevice();
    void shouldOfferEachPortOnce();
    void shouldNotOfferAPortAnotherProgramHolds_data();
    void shouldNotOfferAPortAnotherProgramHolds();
    void shouldKeepTheChangesMarkWhenSavingFails();
    void shouldSendTheDevicesOwnStatusBits();
    void shouldTakeADeviceConfigOnlyWhenItIsNews_data();
    void shouldTakeADeviceConfigOnlyWhenItIsNews();

private:
    void write_settings(const QString& port, bool auto_connect, const QStringList& extra);
    void wait_for_levels();

    // Taken when the test object is built, before init() moves the process into a temporary
    // folder, so that cleanup() can go back.
    QString work_dir_ = QDir::currentPath();
    // Declared before sim_ and so destroyed after it: the simulator's link lies in this folder.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<DeviceSimulator> sim_;
    // Path of the simulator's link inside dir_, set anew by init(). The tests use it as the port
    // name.
    QString link_;
};

// QSignalSpy keeps signal arguments as QVariant and needs their types known to the meta-type
// system. uint16_t is registered under that very name because a signal's signature spells the
// alias, not the type behind it.
void TestComponents::initTestCase() {
    qRegisterMetaType<DeviceConfig>();
    qRegisterMetaType<std::shared_ptr<byte>>();
    qRegisterMetaType<uint16_t>("uint16_t");
}

// Runs before each test row. The working folder changes before a test creates its registry, since
// the registry finds settings.ini through the current folder. If a check here fails, Qt Test
// records the failure and does not run the test body.
void TestComponents::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir::setCurrent(dir_->path()));
    sim_ = std::make_unique<DeviceSimulator>();
    sim_->set_paced(false);
    sim_->set_levels_period(0);
    link_ = dir_->filePath(QStringLiteral("zentar"));
    QVERIFY2(sim_->start_pty(link_), qPrintable(sim_->error_string()));
}

// Runs after a failed test too, so it cannot count on the port having been closed. The port closes
// while the simulator is still there; then the registry is replaced, and only after that do the
// simulator and the folder with its link go.
void TestComponents::cleanup() {
    Components::ComPortManager()->close();
    // The registry writes its settings when it goes. Its successor is made
    // for the test's own working folder, which stays, so that no write makes
    // a removed temporary folder again.
    QVERIFY(QDir::setCurrent(work_dir_));
    Components::Create();
    sim_.reset();
    dir_.reset();
}

// Writes the three connection settings a registry starts from. sync() forces them to disk before
// the status is read, so a file that cannot be written shows up here. A failing QCOMPARE returns
// from this helper only: the test is marked as failed, but its body runs on.
void TestComponents::write_settings(const QString& port, bool auto_connect,
                                    const QStringList& extra) {
    QSettings ini(dir_->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Connection"));
    ini.setValue(QStringLiteral("Port"), port);
    ini.setValue(QStringLiteral("AutoConnect"), auto_connect);
    ini.setValue(QStringLiteral("ExtraPorts"), extra);
    ini.endGroup();
    ini.sync();
    QCOMPARE(ini.status(), QSettings::NoError);
}

// Waits for a levels signal emitted after this call, since the spy starts empty. The tests take it
// as the sign that the device's first configuration has reached the editor; an edit made earlier
// could be overlaid by it. As in write_settings(), a timeout here does not end the calling test.
void TestComponents::wait_for_levels() {
    QSignalSpy levels(Components::ComPortManager(), &AbstractComPortManager::on_levels);
    QVERIFY(levels.wait(3000));
}

// The accessors are called twice and compared by address: a second call must give the object
// already there, not a new one.
void TestComponents::shouldBuildTheRegistryOnce() {
    Components::Create();
    AbstractEditor* editor = Components::Editor();
    QCOMPARE(Components::Editor(), editor);
    QCOMPARE(Components::Settings(), Components::Settings());
    QVERIFY(Components::PresetManager() != nullptr);
    // Fresh from construction: nothing to undo, nothing changed.
    QVERIFY(!editor->can_undo());
    QVERIFY(!Components::PresetManager()->has_changes());
    QCOMPARE(Components::ChanelNames().size(), 99);
}

// Start() opens the port before it returns, so is_open() is checked at once; the identifier needs
// the event loop and is waited for. The port keeps the name from the settings, the link's path,
// not that of the terminal it leads to.
void TestComponents::shouldAutoConnectToAnExtraPortAtStart() {
    write_settings(link_, true, {link_});
    Components::Create();
    QSignalSpy id(Components::ComPortManager(), &AbstractComPortManager::on_id);
    Components::Start();
    QVERIFY(Components::ComPortManager()->is_open());
    QCOMPARE(Components::ComPortManager()->port_name(), link_);
    QVERIFY(id.wait(3000));
}

// A serial server's port is no device file: it is offered and opened by its
// name, whether the settings list it among the extra ports or only store it.
void TestComponents::shouldOfferAndAutoConnectToANetworkPort_data() {
    QTest::addColumn<bool>("listed");
    QTest::newRow("named in ExtraPorts") << true;
    QTest::newRow("stored as the port only") << false;
}

void TestComponents::shouldOfferAndAutoConnectToANetworkPort() {
    QFETCH(bool, listed);
    DeviceSimulator server;
    server.set_paced(false);
    // Port 0 lets the system choose a free port; tcp_port() then tells which one, and the port
    // name is built from it. The simulator from init() runs as well, but these settings do not
    // name it.
    QVERIFY2(server.start_tcp(QStringLiteral("127.0.0.1"), 0), qPrintable(server.error_string()));
    const QString url = QStringLiteral("socket://127.0.0.1:%1").arg(server.tcp_port());
    write_settings(url, true, listed ? QStringList{url} : QStringList{});
    Components::Create();
    // Being offered depends on being listed; the connection below must come about either way.
    QCOMPARE(Components::AvailablePorts().contains(url), listed);
    QSignalSpy id(Components::ComPortManager(), &AbstractComPortManager::on_id);
    Components::Start();
    QCOMPARE(Components::ComPortManager()->port_name(), url);
    QVERIFY(id.wait(3000));
    // Closed here because server is a local object and would be gone before cleanup() closes the
    // port.
    Components::ComPortManager()->close();
}

void TestComponents::shouldNotAutoConnect_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("auto_connect");
    QTest::addColumn<QStringList>("extra");

    // The data function runs before init(), when link_ does not yet name this row's link. LINK and
    // MISSING are placeholders that the test resolves later.
    const QString link = QStringLiteral("LINK");
    QTest::newRow("automatic connection off") << link << false << QStringList{link};
    // An existing extra port is not enough: without a stored name there is nothing to connect to.
    QTest::newRow("no stored port") << QString() << true << QStringList{link};
    // The terminal exists and could be opened, but a device path has to be listed by the system or
    // in ExtraPorts before Start() takes it.
    QTest::newRow("port neither listed nor extra") << link << true << QStringList();
    QTest::newRow("extra port that does not exist")
        << QStringLiteral("MISSING") << true << QStringList{QStringLiteral("MISSING")};
}

void TestComponents::shouldNotAutoConnect() {
    QFETCH(QString, port);
    QFETCH(bool, auto_connect);
    QFETCH(QStringList, extra);
    // Turns the placeholders into paths of this run. Other text passes through, which keeps the
    // empty port name of the second row empty.
    const auto resolve = [this](QString name) {
        if (name == QLatin1String("LINK")) {
            return link_;
        }
        if (name == QLatin1String("MISSING")) {
            return dir_->filePath(QStringLiteral("gone"));
        }
        return name;
    };
    QStringList extra_paths;
    for (const QString& e : extra) {
        extra_paths.append(resolve(e));
    }
    write_settings(resolve(port), auto_connect, extra_paths);
    Components::Create();
    // Passing over the port must be silent. An attempt that failed would also leave the port
    // closed, so the error count tells the two apart.
    QSignalSpy errors(Components::ComPortManager(), &AbstractComPortManager::on_open_error);
    Components::Start();
    QVERIFY(!Components::ComPortManager()->is_open());
    QCOMPARE(errors.count(), 0);
}

// Directly connected receivers of a signal run in the order they were connected. The registry's
// own connections are there after Create(), and the lambdas below come later, so they see what a
// later receiver would see: both marks must already be set, or cleared, by then.
void TestComponents::shouldMarkEditorAndIndicatorBeforeLaterReceivers() {
    write_settings(link_, true, {link_});
    Components::Create();
    AbstractComPortManager* port = Components::ComPortManager();
    QList<bool> on_id_seen;
    QList<bool> on_disconnect_seen;
    // Declared after the two lists and so destroyed before them. Its connections end with it, and
    // closing the port in cleanup() cannot reach a lambda whose lists are gone.
    QObject receiver;
    connect(port, &AbstractComPortManager::on_id, &receiver, [&](uint16_t) {
        // Two entries for one signal, the editor's first, then the indicator's. A size of 2
        // therefore means that the signal came once.
        on_id_seen << Components::Editor()->connected()
                   << Components::LevelsIndicator()->connected();
    });
    connect(port, &AbstractComPortManager::on_disconnect, &receiver, [&] {
        on_disconnect_seen << Components::Editor()->connected()
                           << Components::LevelsIndicator()->connected();
    });
    Components::Start();
    QTRY_COMPARE_WITH_TIMEOUT(on_id_seen.size(), 2, 3000);
    QCOMPARE(on_id_seen, (QList<bool>{true, true}));

    // The simulator stops answering, and the port manager has 3 s to report that with
    // on_disconnect. By then both marks must be off.
    sim_->set_fault(DeviceSimulator::Fault::Silent);
    QTRY_COMPARE_WITH_TIMEOUT(on_disconnect_seen.size(), 2, 3000);
    QCOMPARE(on_disconnect_seen, (QList<bool>{false, false}));
}

void TestComponents::shouldTakeTheDeviceConfigAsOneUndoStep() {
    write_settings(link_, true, {link_});
    Components::Create();
    AbstractEditor* editor = Components::Editor();
    // The configuration before a device has been read; the undo at the end has to lead back to
    // exactly these bytes.
    const DeviceConfig zero = editor->config();
    QSignalSpy config(Components::ComPortManager(), &AbstractComPortManager::on_config);
    Components::Start();
    QVERIFY(config.wait(3000));

    QVERIFY(editor->config() == sim_->config());
    // Equality alone would pass with other status bits, so the bytes are compared as well.
    QVERIFY(same_bytes(editor->config(), sim_->config()));
    QVERIFY(same_bytes(Components::LevelsIndicator()->config(), sim_->config()));
    QVERIFY(editor->can_undo());
    // The device's own copy differs from the edited one, so the has-changes
    // mark follows the editor, not the file.
    QVERIFY(Components::PresetManager()->has_changes());

    // Reading the same configuration again adds no second entry, but the
    // levels indicator takes it all the same.
    DeviceConfig indicator_copy = sim_->config();
    indicator_copy.demod[0].flags ^= DeviceFlags::UnitPresent;  // ignored by equality
    sim_->set_config(indicator_copy);
    Components::ComPortManager()->request_config();
    // The spy still holds the first signal; wait() returns true only for a further one.
    QVERIFY(config.wait(3000));
    QVERIFY(same_bytes(Components::LevelsIndicator()->config(), indicator_copy));
    // One undo leads back to the start and leaves nothing to undo, which proves that the two reads
    // made a single entry.
    editor->undo();
    QVERIFY(!editor->can_undo());
    QVERIFY(same_bytes(editor->config(), zero));
}

// Start() is not called. The port is opened by hand, so the name changes counted here come from
// open() and close() alone.
void TestComponents::shouldStoreThePortWhileOpenAndForgetItOnClose() {
    write_settings(QString(), true, {link_});
    Components::Create();
    AbstractSettings* settings = Components::Settings();
    QSignalSpy names(settings, &AbstractSettings::on_port_name_changed);
    Components::ComPortManager()->open(link_);
    QCOMPARE(settings->port_name(), link_);
    Components::ComPortManager()->close();
    QCOMPARE(settings->port_name(), QString());
    // One change to the link's path on opening, one back to the empty name on closing.
    QCOMPARE(names.count(), 2);

    // The next registry replaces this one, which writes its settings as it goes.
    Components::Create();
    QSettings ini(dir_->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("Connection/Port")).toString(), QString());
}

// Unlike the test above, nothing closes the port before the registry is replaced. Going down with
// an open port must not count as closing it, or the next start would have no stored port to
// connect to.
void TestComponents::shouldKeepThePortWhenQuittingWithItOpen() {
    write_settings(QString(), true, {link_});
    Components::Create();
    Components::ComPortManager()->open(link_);
    wait_for_levels();
    Components::Create();
    QSettings ini(dir_->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("Connection/Port")).toString(), link_);
    QCOMPARE(ini.value(QStringLiteral("Connection/AutoConnect")).toBool(), true);
    // QSettings writes a list of one entry to an ini file as a plain string; toStringList() makes
    // it a list of one again.
    QCOMPARE(ini.value(QStringLiteral("Connection/ExtraPorts")).toStringList(), QStringList{link_});
}

void TestComponents::shouldOfferTheExtraPortOnlyWhileItIsNotOpen() {
    const QString missing = dir_->filePath(QStringLiteral("gone"));
    // The link is listed twice and must be offered once; the path that does not exist must not be
    // offered.
    write_settings(QString(), true, {link_, missing, link_});
    Components::Create();
    QCOMPARE(Components::AvailablePorts().count(link_), 1);
    QVERIFY(!Components::AvailablePorts().contains(missing));

    Components::ComPortManager()->open(link_);
    QVERIFY(Components::ComPortManager()->is_open());
    QVERIFY(!Components::AvailablePorts().contains(link_));

    Components::ComPortManager()->close();
    QVERIFY(Components::AvailablePorts().contains(link_));
}

void TestComponents::shouldOfferEachPortOnce() {
    const QString slave = sim_->slave_path();
    // Cutting off the first five characters is right only for a path under /dev/: /dev/pts/3 gives
    // pts/3. The list then holds four names of one terminal: the link, the device path, the short
    // name and a second link.
    QVERIFY(slave.startsWith(QLatin1String("/dev/")));
    const QString second_link = dir_->filePath(QStringLiteral("zentar-too"));
    QVERIFY(QFile::link(link_, second_link));
    QStringList extra{link_, slave, slave.mid(5), second_link};
    // A port the system lists, named again as a path.
    QString listed;
    const auto infos = QSerialPortInfo::availablePorts();
    // A machine without a serial port skips this part; listed then stays empty and the expectation
    // below shrinks to the link.
    if (!infos.isEmpty() && QFileInfo::exists(infos.first().systemLocation())) {
        listed = infos.first().portName();
        extra << infos.first().systemLocation();
    }
    write_settings(QString(), true, extra);
    Components::Create();

    const QStringList ports = Components::AvailablePorts();
    // The machine may have other ports. Only the names this test gave, and the system's name for
    // its first port, are compared.
    QStringList named;
    for (const QString& port : ports) {
        if (extra.contains(port) || port == listed) {
            named << port;
        }
    }
    // Of the four names the first one given wins. A system port comes before the extra ones and
    // under its short name; when the registry does not offer it, only the link is expected.
    const QStringList expected = listed.isEmpty() || !ports.contains(listed)
                                     ? QStringList{link_}
                                     : QStringList{listed, link_};
    QCOMPARE(named, expected);
}

void TestComponents::shouldNotOfferAPortAnotherProgramHolds_data() {
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("offered");
    QTest::newRow("held under the name given") << "link" << false;
    QTest::newRow("held as the device the name leads to") << "device" << false;
    QTest::newRow("lock of a process that has ended") << "stale" << true;
}

void TestComponents::shouldNotOfferAPortAnotherProgramHolds() {
    QFETCH(QString, held);
    QFETCH(bool, offered);

    // The holder lives in this process but plays the other program. It opens the terminal through
    // the link or, in one row, through the device path, while the settings name the link each
    // time: the lock must be found under either name.
    QSerialPort holder(held == QLatin1String("device") ? sim_->slave_path() : link_);
    QString stale_lock;
    if (held == QLatin1String("stale")) {
        QVERIFY(holder.open(QIODevice::ReadWrite));
        // Asked while the holder has the port, so that there is a lock to find; its file name is
        // used again for the stale lock written below.
        const std::optional<PortLock> lock = port_lock(link_);
        QVERIFY(lock);
        stale_lock = lock->file;
        holder.close();
        QProcess ended;
        ended.start(QStringLiteral("true"), QStringList());
        QVERIFY(ended.waitForStarted());
        // Read between start and finish, as processId() gives 0 once the program has ended.
        const qint64 pid = ended.processId();
        QVERIFY(ended.waitForFinished());
        QFile file(stale_lock);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The number is padded to ten characters and followed by a newline: 4711 becomes six
        // spaces, 4711 and the line end. The QFile closes at the end of this block, so the line is
        // written out before the registry looks for it.
        file.write(QByteArray::number(pid).rightJustified(10, ' ') + '\n');
    } else {
        QVERIFY(holder.open(QIODevice::ReadWrite));
    }
    write_settings(link_, true, {link_});
    Components::Create();
    QCOMPARE(Components::AvailablePorts().contains(link_), offered);

    // Nor is it taken at start, nor does that show an error.
    QSignalSpy errors(Components::ComPortManager(), &AbstractComPortManager::on_open_error);
    Components::Start();
    // The same flag answers both questions: a port that is offered is also connected at start, one
    // that is held is left alone.
    QCOMPARE(Components::ComPortManager()->is_open(), offered);
    QCOMPARE(errors.count(), 0);
    Components::ComPortManager()->close();
    if (!stale_lock.isEmpty()) {
        // The file may be gone already after the port was used and closed; remove() then just
        // returns false.
        QFile::remove(stale_lock);
    }
}

void TestComponents::shouldSendTheEditedConfigToTheDevice() {
    write_settings(link_, true, {link_});
    Components::Create();
    QSignalSpy written(sim_.get(), &DeviceSimulator::config_written);
    Components::Start();
    // The device's first configuration has to be in the editor before the edit; otherwise it could
    // come in on top of it.
    wait_for_levels();

    AbstractEditor* editor = Components::Editor();
    editor->execute(std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(2, 111.25)));
    // Attached only now, so that the spy sees the read-back and not the configuration read at
    // start.
    QSignalSpy config(Components::ComPortManager(), &AbstractComPortManager::on_config);
    Components::SendConfig();
    QVERIFY(written.wait(3000));
    // The 0.0 is a filler: read() replaces it with the frequency the device was sent for module 2.
    ConfigOptions::Frequency sent(2, 0.0);
    sent.read(qvariant_cast<DeviceConfig>(written.first().first()));
    QCOMPARE(sent.value(), 111.25);

    // The read-back equals the edited configuration and adds no history entry.
    QVERIFY(config.wait(3000));
    // Two entries are expected: the edit and, below it, the device's configuration. A third from
    // the read-back would leave something to undo after the second step.
    editor->undo();
    QVERIFY(editor->can_undo());
    editor->undo();
    QVERIFY(!editor->can_undo());
}

// No device takes part: Create() is called without Start(). A path through folders that do not
// exist makes the first save fail.
void TestComponents::shouldKeepTheChangesMarkWhenSavingFails() {
    Components::Create();
    AbstractPresetManager* presets = Components::PresetManager();
    AbstractEditor* editor = Components::Editor();
    presets->set_file_name(dir_->filePath(QStringLiteral("no/such/folder/config.csv")));
    editor->execute(std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(0, 111.25)));
    QVERIFY(presets->has_changes());

    // Both spies are attached after the edit, whose own has-changes signal would otherwise be
    // counted.
    QSignalSpy errors(presets, &AbstractPresetManager::on_error);
    QSignalSpy changes(presets, &AbstractPresetManager::on_has_changes);
    Components::SaveConfig();
    QCOMPARE(errors.count(), 1);
    QVERIFY(presets->has_changes());
    QCOMPARE(changes.count(), 0);

    const QString good = dir_->filePath(QStringLiteral("config.csv"));
    presets->set_file_name(good);
    Components::SaveConfig();
    QCOMPARE(errors.count(), 1);
    QVERIFY(!presets->has_changes());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.first().first().toBool(), false);
    QVERIFY(QFile::exists(good));
}

void TestComponents::shouldSendTheDevicesOwnStatusBits() {
    write_settings(link_, true, {link_});
    Components::Create();
    Components::Start();
    wait_for_levels();
    const DeviceConfig device = sim_->config();

    // A configuration from a file carries no status bits of its own.
    DeviceConfig loaded = device;
    // Keeps the diagnostic bit alone in the flags. The raised frequency makes each module differ
    // from the device, and flipping the bit in modules 4 and 7 shows whether it is sent from the
    // edited configuration or from the device's.
    for (DemodConfig& module : loaded.demod) {
        module.flags &= DeviceFlags::DiagnosticOff;
        module.frequency_mhz = uint16_t(module.frequency_mhz + 1);
    }
    loaded.demod[4].flags ^= DeviceFlags::DiagnosticOff;
    loaded.demod[7].flags ^= DeviceFlags::DiagnosticOff;
    Components::Editor()->execute(std::make_shared<SetConfigCommand>(loaded));

    // Records the raw frames. The configuration write is picked out by its length of 69 bytes, and
    // the wait ends once one has arrived.
    QSignalSpy requests(sim_.get(), &DeviceSimulator::request_received);
    Components::SendConfig();
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(requests.begin(), requests.end(),
                    [](const QList<QVariant>& r) { return r.first().toByteArray().size() == 69; }),
        3000);
    QByteArray frame;
    for (const QList<QVariant>& r : requests) {
        if (r.first().toByteArray().size() == 69) {
            frame = r.first().toByteArray();
        }
    }
    DeviceConfig sent;
    // The record starts at the fourth byte of the frame.
    std::memcpy(&sent, frame.constData() + 3, sizeof sent);
    for (int i = 0; i < ModuleCount; ++i) {
        // The diagnostic bit comes from the edited configuration, the other bits from the device.
        // Sending the loaded flags as they are would clear status bits that the device has set.
        const uint8_t expected = uint8_t((device.demod[i].flags & ~DeviceFlags::DiagnosticOff) |
                                         (loaded.demod[i].flags & DeviceFlags::DiagnosticOff));
        QCOMPARE(sent.demod[i].flags, expected);
        QCOMPARE(sent.demod[i].frequency_mhz, loaded.demod[i].frequency_mhz);
    }
    QCOMPARE(sent.control_demod, loaded.control_demod);
}

void TestComponents::shouldTakeADeviceConfigOnlyWhenItIsNews_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("taken");
    QTest::newRow("line glitch, same configuration") << "glitch" << false;
    QTest::newRow("line glitch, configuration changed elsewhere") << "changed" << true;
    QTest::newRow("port opened again") << "reopen" << true;
    QTest::newRow("asked for by the operator") << "request" << true;
}

// An edit is pending when the device's configuration is read again. It must survive a line glitch
// that brings nothing new, but give way when the device was changed, the port was opened again or
// the configuration was asked for.
void TestComponents::shouldTakeADeviceConfigOnlyWhenItIsNews() {
    QFETCH(QString, event);
    QFETCH(bool, taken);

    write_settings(link_, true, {link_});
    Components::Create();
    AbstractEditor* editor = Components::Editor();
    AbstractComPortManager* port = Components::ComPortManager();
    Components::Start();
    wait_for_levels();
    QVERIFY(same_bytes(editor->config(), sim_->config()));

    editor->execute(std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(2, 111.25)));
    const DeviceConfig edited = editor->config();
    // What the device will report. In the row "changed" module 5 goes to 222.5 MHz without the
    // editor's doing; in the others it stays as first read.
    DeviceConfig device = sim_->config();
    if (event == QLatin1String("changed")) {
        ConfigOptions::Frequency(5, 222.5).write(device);
        sim_->set_config(device);
    }

    QSignalSpy configs(port, &AbstractComPortManager::on_config);
    if (event == QLatin1String("reopen")) {
        port->close();
        port->open(link_);
    } else if (event == QLatin1String("request")) {
        Components::RequestConfig();
    } else {
        // One unanswered request makes the glitch: the port manager has to get over it and read
        // the configuration again, for which the wait below allows 5 s.
        sim_->set_fault(DeviceSimulator::Fault::Silent, 1);
    }
    QVERIFY(configs.wait(5000));
    // The indicator takes the device's configuration in all four rows, whether or not the editor
    // does.
    QVERIFY(same_bytes(Components::LevelsIndicator()->config(), device));
    if (taken) {
        QVERIFY(editor->config() == device);
        // The operator's edit is one undo step away.
        editor->undo();
        QVERIFY(editor->config() == edited);
    } else {
        QVERIFY(editor->config() == edited);
        QVERIFY(same_bytes(editor->config(), edited));
    }
}

// Starts a QCoreApplication, so no display is needed. Its event loop serves the registry and the
// simulator alike, as both live in this process.
QTEST_GUILESS_MAIN(TestComponents)
#include "tst_components.moc"

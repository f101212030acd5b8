/*
 * Exercises how the preset manager loads, saves and refuses configuration files, and how it
 * reports the outcome. A test sets a file name, calls load() or save(), then checks the signals
 * caught by QSignalSpy, the stored configuration, the name and the bytes on disk. Records are
 * compared through bytes_of(), mostly against reference_config(), which mirrors the reference data
 * file, or against a filled record that shows whether a failed call touched the state. Later tests
 * run the same manager behind its bridge class, wired to the editor, and check the fallback of the
 * zero configuration. FIFO and padded files live in a scratch folder shared by the tests.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QMetaMethod>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstring>

#include "device/config_options.h"
#include "editor/editor.h"
#include "editor/editor_commands.h"
#include "editor/editor_observers.h"
#include "editor/preset_manager.h"
#include "tests/support/test_support.h"

namespace {

// QStringLiteral works on literals, so the build has to define the macro as a quoted string. Tests
// append "/" and a file name, and expect error messages to contain that same spelling of the path.
const QString DataDir = QStringLiteral(ZENTAR_TEST_DATA);
// Format errors must begin with this text, while an error from opening the file must not. Changing
// the wording in the manager means changing it here too.
const QString FormatError = QStringLiteral("Неверный формат файла");
const QString DefaultFileName = QStringLiteral("Новая конфигурация.csv");

// A file that cannot be opened reads as empty, the same as an empty one. The in-place saving test
// relies on this: a target that was not created compares equal to an empty QByteArray.
QByteArray read_all(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

// WriteOnly truncates an existing file, so nothing of the old content stays behind a shorter new
// one. A short write gives false as well as a failed open.
bool write_all(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

DeviceConfig filled_config(uint8_t fill) {
    DeviceConfig config;
    // The whole record is filled, any gaps between fields included, so bytes_of() compares no
    // leftover memory. Tests pick a fill such as 0x5A that differs from what their files hold,
    // which tells a kept record from a reloaded one.
    std::memset(&config, fill, sizeof config);
    return config;
}

// The configuration that tests/data/config_reference.csv holds.
DeviceConfig reference_config() {
    // One row for each of the 16 modules, in file order. Besides ordinary values the rows cover
    // zero, hundredths of 99, a single hundredth in 1000.01 and the highest whole number of a
    // 16-bit field, 65535. The data files and the tests that name module 2's 111.25 depend on
    // these values.
    const struct {
        uint16_t mhz;
        uint8_t hundredths;
        bool diagnostic;
    } modules[16] = {{49, 75, true},  {59, 25, false},  {111, 25, true},  {50, 0, false},
                     {175, 25, true}, {855, 25, true},  {0, 0, false},    {77, 25, true},
                     {93, 25, false}, {231, 50, true},  {463, 25, true},  {471, 75, false},
                     {99, 99, true},  {1000, 1, false}, {65535, 0, true}, {85, 25, true}};
    // Starting from zeros matters: tests compare the loaded record byte by byte, so fields not set
    // below must be zero there too.
    DeviceConfig config = filled_config(0);
    for (int i = 0; i < 16; ++i) {
        config.demod[i].frequency_mhz = modules[i].mhz;
        config.demod[i].frequency_hundredths = modules[i].hundredths;
        // The flag is the inverse of the file's value: a 1 in the file means diagnostics on and
        // leaves flags at 0, a 0 sets DiagnosticOff. The first row thus gets 0 and the second
        // DiagnosticOff.
        config.demod[i].flags = modules[i].diagnostic ? 0 : DeviceFlags::DiagnosticOff;
    }
    config.control_demod = 5;
    return config;
}

// What opening a file in a manager came to: how often it opened and the
// error texts it reported.
struct OpenAttempt {
    int opened = 0;
    QStringList errors;
};

// The spies are made here, after the caller's own set-up, so signals from an earlier load() are
// not counted. The counts are read straight after load() without running an event loop, which
// requires the manager to emit its signals before load() returns.
OpenAttempt try_open(PresetManagerImplementation& manager, const QString& path) {
    QSignalSpy opened(&manager, &AbstractPresetManager::on_open);
    QSignalSpy errors(&manager, &AbstractPresetManager::on_error);
    manager.set_file_name(path);
    manager.load();
    OpenAttempt attempt;
    attempt.opened = opened.count();
    // A spy entry is the argument list of one emission; the error text is its first argument.
    for (const QList<QVariant>& error : errors) {
        attempt.errors << error.at(0).toString();
    }
    return attempt;
}

// Makes writes to regular files fail beyond a size, as a full disk does; root is
// bound by it too, unlike file permissions.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored, the write fails with an error that the manager can report. It is ignored before
        // the limit drops, so there is no moment when a write could end the test.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Lowering just the soft limit leaves the hard one as it was, so the destructor may raise
        // the soft limit again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back first and the handler second, the reverse of the constructor, so the
        // signal stays ignored for as long as the low limit holds.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

}  // namespace

class TestPresetManager : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this once before the first test. The registration lets QSignalSpy record the
    // on_open argument and lets invokeMethod() pass a DeviceConfig by its type name.
    void initTestCase() { qRegisterMetaType<DeviceConfig>(); }

    void shouldStartWithDefaultFileName() {
        PresetManagerImplementation manager;
        QCOMPARE(manager.file_name(), DefaultFileName);
        QCOMPARE(manager.has_changes(), false);
        manager.set_file_name(QStringLiteral("a.csv"));
        // An empty name does not stay empty: it brings the default name back.
        manager.set_file_name(QString());
        QCOMPARE(manager.file_name(), DefaultFileName);
    }

    void shouldRoundTripTheZeroConfiguration() {
        PresetManagerImplementation manager;
        QSignalSpy opened(&manager, &AbstractPresetManager::on_open);
        // The path names a Qt resource compiled into the program, so this also shows that load()
        // accepts a file that is not on disk.
        manager.set_file_name(QStringLiteral(":/ZeroConfig.csv"));
        manager.load();
        QCOMPARE(opened.count(), 1);
        const DeviceConfig zero = manager.config();
        for (int i = 0; i < 16; ++i) {
            QCOMPARE(int(zero.demod[i].frequency_mhz), 49);
            QCOMPARE(int(zero.demod[i].frequency_hundredths), 75);
            QCOMPARE(int(zero.demod[i].flags), 0);
        }
        QCOMPARE(int(zero.control_demod), 0);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        manager.set_file_name(dir.filePath(QStringLiteral("zero.csv")));
        manager.save(zero);
        const QByteArray original = read_all(QStringLiteral(":/ZeroConfig.csv"));
        // A module line "49.75;1; " with its line feed is 10 bytes, the last line "0;; " with its
        // own is 5: 16 × 10 + 5 = 165. A different size means the resource itself changed, for
        // instance through converted line ends.
        QCOMPARE(original.size(), 165);
        QCOMPARE(original, QByteArray("49.75;1; \n").repeated(16) + "0;; \n");
        QCOMPARE(read_all(dir.filePath(QStringLiteral("zero.csv"))), original);
    }

    // The files differ in line ends, blanks and empty or surplus values, yet must give the same
    // record. Layout therefore carries no meaning on reading; what counts is the sequence of
    // values: two for each of 16 modules, then the control module.
    void shouldReadLayoutsAlike_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("lf, as written") << "config_reference.csv";
        QTest::newRow("cr lf") << "config_crlf.csv";
        QTest::newRow("spaces and tabs before line ends") << "config_blanks.csv";
        QTest::newRow("one line") << "config_one_line.csv";
        QTest::newRow("leading empty values") << "config_leading_semicolons.csv";
        QTest::newRow("extra values after control module") << "config_extra_values.csv";
    }

    void shouldReadLayoutsAlike() {
        QFETCH(QString, file);
        PresetManagerImplementation manager;
        QSignalSpy opened(&manager, &AbstractPresetManager::on_open);
        QSignalSpy errors(&manager, &AbstractPresetManager::on_error);
        manager.set_file_name(DataDir + "/" + file);
        manager.load();
        QCOMPARE(errors.count(), 0);
        QCOMPARE(opened.count(), 1);
        const QByteArray expected = bytes_of(reference_config());
        // The record is checked twice, as handed out by the signal and as stored in the manager,
        // since listeners use the first and later callers the second.
        QCOMPARE(bytes_of(opened.at(0).at(0).value<DeviceConfig>()), expected);
        QCOMPARE(bytes_of(manager.config()), expected);
        QCOMPARE(manager.file_name(), DataDir + "/" + file);
    }

    // A file that cannot be used leaves the manager as it was: the current name,
    // the stored configuration and the flag; the error names the file, and for
    // a format error the line where it went wrong.
    void shouldRejectMalformedFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("line");
        QTest::newRow("32 values") << "config_32_values.csv" << 16;
        QTest::newRow("empty") << "config_empty.csv" << 1;
        QTest::newRow("truncated") << "config_truncated.csv" << 11;
        QTest::newRow("NUL before the control module") << "config_nul.csv" << 16;
        QTest::newRow("binary") << "config_binary.bin" << 2;
    }

    void shouldRejectMalformedFiles() {
        QFETCH(QString, file);
        QFETCH(int, line);
        PresetManagerImplementation manager;
        const QString current = DataDir + "/config_reference.csv";
        manager.set_file_name(current);
        manager.load();
        // This record differs from the one in the current file. If a failed load fell back to
        // reading that file again, the comparison below would show it.
        const DeviceConfig before = filled_config(0x5A);
        manager.set_config(before);
        manager.set_has_changes(true);
        // The spy comes after set_has_changes(true), so it counts just what the failed load emits.
        // Checking the flag alone would miss one that was cleared and set again.
        QSignalSpy changes(&manager, &AbstractPresetManager::on_has_changes);
        const OpenAttempt attempt = try_open(manager, DataDir + "/" + file);
        QCOMPARE(attempt.opened, 0);
        QCOMPARE(attempt.errors.size(), 1);
        const QString message = attempt.errors.at(0);
        QVERIFY2(message.startsWith(FormatError), qPrintable(message));
        QVERIFY2(message.contains(DataDir + "/" + file), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("строка %1").arg(line)), qPrintable(message));
        // set_file_name() named the bad file before load(), so the failed load has to put the
        // earlier name back. Otherwise a following save would overwrite the file that could not be
        // read.
        QCOMPARE(manager.file_name(), current);
        QCOMPARE(bytes_of(manager.config()), bytes_of(before));
        QCOMPARE(manager.has_changes(), true);
        QCOMPARE(changes.count(), 0);
    }

    // Before any file was opened the current name is the default one.
    void shouldKeepTheDefaultNameWhenTheFirstOpenFails() {
        PresetManagerImplementation manager;
        manager.set_file_name(DataDir + "/config_32_values.csv");
        manager.load();
        QCOMPARE(manager.file_name(), DefaultFileName);
    }

    void shouldReportTheFileErrorForAMissingFile() {
        PresetManagerImplementation manager;
        const QString current = DataDir + "/config_one_line.csv";
        manager.set_file_name(current);
        manager.load();
        const DeviceConfig before = filled_config(0x11);
        manager.set_config(before);
        QSignalSpy opened(&manager, &AbstractPresetManager::on_open);
        QSignalSpy errors(&manager, &AbstractPresetManager::on_error);
        const QString path = DataDir + "/config_does_not_exist.csv";
        manager.set_file_name(path);
        manager.load();
        // Opening the same path here yields the system's own error text, in whatever language and
        // wording it has, to look for in the manager's message.
        QFile reference(path);
        QVERIFY(!reference.open(QIODevice::ReadOnly));
        QCOMPARE(opened.count(), 0);
        QCOMPARE(errors.count(), 1);
        const QString message = errors.at(0).at(0).toString();
        QVERIFY2(message.contains(path), qPrintable(message));
        QVERIFY2(message.contains(reference.errorString()), qPrintable(message));
        QVERIFY(!message.startsWith(FormatError));
        QCOMPARE(manager.file_name(), current);
        QCOMPARE(bytes_of(manager.config()), bytes_of(before));
    }

    // Only a regular file of a size a configuration can have is read: a FIFO
    // would block for ever, a device would be read without end.
    void shouldRefuseWhatIsNotAConfigurationFile_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("fifo") << fifo_path();
        QTest::newRow("device") << QStringLiteral("/dev/zero");
        // A folder exists and has a path like a file's, so a check for existence alone would let
        // it through.
        QTest::newRow("folder") << DataDir;
        // 64 × 1024 + 1 = 65537 bytes, one past the largest size accepted;
        // shouldReadAFileOfExactly64KB() covers the other side of the limit.
        QTest::newRow("over 64 KB") << padded_path(64 * 1024 + 1);
    }

    void shouldRefuseWhatIsNotAConfigurationFile() {
        QFETCH(QString, path);
        PresetManagerImplementation manager;
        const QString current = DataDir + "/config_reference.csv";
        manager.set_file_name(current);
        manager.load();
        const OpenAttempt attempt = try_open(manager, path);
        QCOMPARE(attempt.opened, 0);
        QCOMPARE(attempt.errors.size(), 1);
        const QString message = attempt.errors.at(0);
        // The message quotes the path between « and », so the user sees which file was refused
        // even though the manager's name is back at the earlier one.
        QVERIFY2(message.contains(QStringLiteral("«%1»").arg(path)), qPrintable(message));
        QCOMPARE(manager.file_name(), current);
        QCOMPARE(bytes_of(manager.config()), bytes_of(reference_config()));
    }

    void shouldReadAFileOfExactly64KB() {
        PresetManagerImplementation manager;
        QSignalSpy opened(&manager, &AbstractPresetManager::on_open);
        // 65536 bytes, still accepted. The padding is blanks after the last value, so the record
        // must equal the reference; a size check that refused the limit itself would fail here.
        manager.set_file_name(padded_path(64 * 1024));
        manager.load();
        QCOMPARE(opened.count(), 1);
        QCOMPARE(bytes_of(manager.config()), bytes_of(reference_config()));
    }

    void shouldConvertValues_data() {
        QTest::addColumn<QByteArray>("frequency");
        QTest::addColumn<QByteArray>("diagnostic");
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<int>("mhz");
        QTest::addColumn<int>("hundredths");
        QTest::addColumn<bool>("diagnosticOn");
        QTest::addColumn<int>("controlDemod");
        QTest::newRow("plain") << QByteArray("111.25") << QByteArray("1") << QByteArray("15") << 111
                               << 25 << true << 15;
        QTest::newRow("blanks around the number") << QByteArray(" 49.75\t") << QByteArray(" 1 ")
                                                  << QByteArray("3") << 49 << 75 << true << 3;
        QTest::newRow("diagnostic 0 is off")
            << QByteArray("50") << QByteArray("0") << QByteArray("0") << 50 << 0 << false << 0;
        // The whole part is 99 and the rest, 0.996 × 100 = 99.6, rounds to 100. The record keeps
        // 99 and 100 instead of 100 and 0, so code that reads hundredths must allow 100, and the
        // two fields together still mean 100 MHz.
        QTest::newRow("no carry into megahertz") << QByteArray("99.996") << QByteArray("0")
                                                 << QByteArray("0") << 99 << 100 << false << 0;
        QTest::newRow("zero") << QByteArray("0") << QByteArray("0") << QByteArray("0") << 0 << 0
                              << false << 0;
        QTest::newRow("highest frequency the record holds")
            << QByteArray("65535.99") << QByteArray("1") << QByteArray("0") << 65535 << 99 << true
            << 0;
        // Loading checks what the record can store, not what the hardware can tune to, so 5000
        // passes through unchanged.
        QTest::newRow("outside the box's range, kept")
            << QByteArray("5000") << QByteArray("1") << QByteArray("0") << 5000 << 0 << true << 0;
    }

    void shouldConvertValues() {
        QFETCH(QByteArray, frequency);
        QFETCH(QByteArray, diagnostic);
        QFETCH(QByteArray, control);
        QFETCH(int, mhz);
        QFETCH(int, hundredths);
        QFETCH(bool, diagnosticOn);
        QFETCH(int, controlDemod);

        // The values under test go into the first module and the last line; 15 plain modules
        // between them bring the count to 16. Blanks inside a tested value stay next to the
        // semicolon, where the reader has to strip them.
        QByteArray text = frequency + ";" + diagnostic + "; \n";
        text += QByteArray("49.75;0; \n").repeated(15);
        text += control + ";; \n";
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("config.csv"));
        QVERIFY(write_all(path, text));

        PresetManagerImplementation manager;
        QSignalSpy errors(&manager, &AbstractPresetManager::on_error);
        manager.set_file_name(path);
        manager.load();
        QCOMPARE(errors.count(), 0);
        const DeviceConfig config = manager.config();
        QCOMPARE(int(config.demod[0].frequency_mhz), mhz);
        QCOMPARE(int(config.demod[0].frequency_hundredths), hundredths);
        QCOMPARE(int(config.demod[0].flags), diagnosticOn ? 0 : int(DeviceFlags::DiagnosticOff));
        // The neighbouring module must still read 49: a tested value that was split or swallowed
        // wrongly would shift the values after it.
        QCOMPARE(int(config.demod[1].frequency_mhz), 49);
        QCOMPARE(int(config.control_demod), controlDemod);
    }

    // A value its field cannot hold refuses the whole file: nothing would be
    // better than a guess sent on to the device.
    void shouldRefuseValuesTheRecordCannotHold_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("value");
        const QByteArray module = "49.75;0; \n";
        const auto file = [&module](const QByteArray& fourth, const QByteArray& control) {
            return module.repeated(3) + fourth + module.repeated(12) + control + ";; \n";
        };
        QTest::newRow("comma as decimal point") << file("55,25;1; \n", "0") << 4 << "55,25";
        QTest::newRow("letters as frequency") << file("abc;1; \n", "0") << 4 << "abc";
        QTest::newRow("negative frequency") << file("-1;1; \n", "0") << 4 << "-1";
        // 65535 fits the 16-bit field, but .996 rounds up to a full megahertz, making 65536.00.
        // Near the top of the range this is refused, although 99.996 is accepted with hundredths
        // of 100.
        QTest::newRow("frequency rounding past the record")
            << file("65535.996;1; \n", "0") << 4 << "65535.996";
        QTest::newRow("frequency past the record") << file("65536;1; \n", "0") << 4 << "65536";
        // C number parsing accepts "inf" and "nan" as numbers, so refusing text that does not
        // parse is not enough; the value must be checked as well. A range test written as two
        // comparisons that reject can let "nan" pass, as comparisons with it are false.
        QTest::newRow("infinite frequency") << file("inf;1; \n", "0") << 4 << "inf";
        QTest::newRow("not a number") << file("nan;1; \n", "0") << 4 << "nan";
        QTest::newRow("diagnostic 2") << file("50;2; \n", "0") << 4 << "2";
        QTest::newRow("diagnostic in letters") << file("50;on; \n", "0") << 4 << "on";
        // The diagnostic value is judged as text or whole number, not as a real number: 1.0 equals
        // 1 and is refused all the same.
        QTest::newRow("diagnostic with a fraction") << file("50;1.0; \n", "0") << 4 << "1.0";
        QTest::newRow("control module 22") << file(module, "22") << 17 << "22";
        // Control modules count from 0, so 15 is the last for 16 modules and 16 the first one
        // refused.
        QTest::newRow("control module 16") << file(module, "16") << 17 << "16";
        QTest::newRow("control module -1") << file(module, "-1") << 17 << "-1";
        QTest::newRow("control module in letters") << file(module, "x") << 17 << "x";
        QTest::newRow("header line") << QByteArray("Частота;Диагностика\n") + file(module, "0") << 1
                                     << QStringLiteral("Частота");
    }

    void shouldRefuseValuesTheRecordCannotHold() {
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        QFETCH(QString, value);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("config.csv"));
        QVERIFY(write_all(path, text));

        PresetManagerImplementation manager;
        const DeviceConfig before = filled_config(0x33);
        manager.set_config(before);
        const OpenAttempt attempt = try_open(manager, path);
        QCOMPARE(attempt.opened, 0);
        QCOMPARE(attempt.errors.size(), 1);
        const QString message = attempt.errors.at(0);
        QVERIFY2(message.startsWith(FormatError), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("строка %1:").arg(line)), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("«%1»").arg(value)), qPrintable(message));
        // No file was opened in this manager before, so the name falls back to the default one.
        QCOMPARE(manager.file_name(), DefaultFileName);
        QCOMPARE(bytes_of(manager.config()), bytes_of(before));
    }

    void shouldWriteNumbersAsPrintfG_data() {
        QTest::addColumn<int>("mhz");
        QTest::addColumn<int>("hundredths");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("hundredths") << 111 << 25 << QByteArray("111.25");
        QTest::newRow("whole megahertz") << 50 << 0 << QByteArray("50");
        // 99 + 100 / 100 = 100: the two fields are added up before writing, so hundredths of 100
        // neither appear as "99.100" nor get lost.
        QTest::newRow("one hundred hundredths") << 99 << 100 << QByteArray("100");
        QTest::newRow("six significant digits") << 1234 << 56 << QByteArray("1234.56");
        // Every hundredth the record holds is written, so the file reads back.
        QTest::newRow("seven digits") << 12345 << 67 << QByteArray("12345.67");
        QTest::newRow("highest frequency") << 65535 << 99 << QByteArray("65535.99");
        QTest::newRow("zero") << 0 << 0 << QByteArray("0");
    }

    void shouldWriteNumbersAsPrintfG() {
        QFETCH(int, mhz);
        QFETCH(int, hundredths);
        QFETCH(QByteArray, text);
        DeviceConfig config = filled_config(0);
        for (auto& demod : config.demod) {
            demod.frequency_mhz = 49;
            demod.frequency_hundredths = 75;
            // Only the diagnostic bit is kept in files.
            demod.flags = 0xFB;
        }
        // Index 7 is the eighth line, hence 7 plain lines before the tested text and 8 after it in
        // the expected file. A number written to the wrong module would show up there.
        config.demod[7].frequency_mhz = static_cast<uint16_t>(mhz);
        config.demod[7].frequency_hundredths = static_cast<uint8_t>(hundredths);
        config.demod[7].flags = 0xFF;
        config.control_demod = 12;

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PresetManagerImplementation manager;
        QSignalSpy errors(&manager, &AbstractPresetManager::on_error);
        manager.set_file_name(dir.filePath(QStringLiteral("out.csv")));
        manager.save(config);
        QCOMPARE(errors.count(), 0);
        QByteArray expected = QByteArray("49.75;1; \n").repeated(7) + text + ";0; \n" +
                              QByteArray("49.75;1; \n").repeated(8) + "12;; \n";
        QCOMPARE(read_all(dir.filePath(QStringLiteral("out.csv"))), expected);
        // After a save the manager holds the record exactly as given, extra flag bits included,
        // not the reduced form that the file keeps.
        QCOMPARE(bytes_of(manager.config()), bytes_of(config));

        PresetManagerImplementation reader;
        QSignalSpy opened(&reader, &AbstractPresetManager::on_open);
        reader.set_file_name(dir.filePath(QStringLiteral("out.csv")));
        reader.load();
        QCOMPARE(opened.count(), 1);
        // Compared with == and not by bytes, since the file does not carry everything: flags saved
        // as 0xFB read back as 0, and 99 with 100 hundredths comes back from the text "100". The
        // operator has to treat such records as equal for this to hold.
        QVERIFY(reader.config() == config);
    }

    void shouldSaveWhatItLoaded() {
        PresetManagerImplementation manager;
        manager.set_file_name(DataDir + "/config_crlf.csv");
        manager.load();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        manager.set_file_name(dir.filePath(QStringLiteral("again.csv")));
        // What is loaded from a file with CR LF line ends is written with plain line feeds, so the
        // result matches the reference file byte for byte. Saving does not preserve the layout of
        // the source file.
        manager.save(manager.config());
        QCOMPARE(read_all(dir.filePath(QStringLiteral("again.csv"))),
                 read_all(DataDir + "/config_reference.csv"));
    }

    void shouldKeepEverythingWhenSavingFails_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("limitFileSize");
        QTest::newRow("missing folder") << "missing/config.csv" << false;
        // A path that leads through a regular file cannot be created even by root, so this row
        // fails to save whoever runs the tests. The same goes for the missing folder.
        QTest::newRow("parent is a regular file") << "old.csv/config.csv" << false;
        QTest::newRow("disk full while replacing") << "old.csv" << true;
    }

    void shouldKeepEverythingWhenSavingFails() {
        QFETCH(QString, target);
        QFETCH(bool, limitFileSize);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray old = read_all(DataDir + "/config_reference.csv");
        QVERIFY(write_all(dir.filePath(QStringLiteral("old.csv")), old));

        PresetManagerImplementation manager;
        const DeviceConfig before = filled_config(0x22);
        manager.set_config(before);
        manager.set_file_name(dir.filePath(target));
        QSignalSpy errors(&manager, &AbstractPresetManager::on_error);
        DeviceConfig other = reference_config();
        // This makes the record differ from the one in old.csv, so an unchanged file proves that
        // nothing was written over it.
        other.control_demod = 9;
        {
            // The pointer makes the limit optional while tying it to the block: it is lifted
            // before the checks, whose output may itself go to a regular file. At 40 bytes the
            // limit falls within the module lines, as 16 lines of at least 6 bytes need 96.
            std::unique_ptr<FileSizeLimit> limit;
            if (limitFileSize) {
                limit.reset(new FileSizeLimit(40));
            }
            manager.save(other);
        }
        QCOMPARE(errors.count(), 1);
        QVERIFY(!errors.at(0).at(0).toString().isEmpty());
        QCOMPARE(bytes_of(manager.config()), bytes_of(before));
        QCOMPARE(read_all(dir.filePath(QStringLiteral("old.csv"))), old);
        // A temporary file left behind by the failed save would appear in this list next to
        // old.csv.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("old.csv")});
    }

    // A file the user may write in a folder the user may not write cannot be
    // replaced through a temporary file; it is then written in place. Nothing
    // else is: a new file there, or a read-only file, still fails.
    void shouldSaveInPlaceWhereOnlyTheFileIsWritable_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("fileWritable");
        QTest::addColumn<bool>("saved");
        QTest::newRow("writable file") << true << true << true;
        // With no file there, the second column has no effect; the save would need to create an
        // entry in the folder, which its permissions forbid.
        QTest::newRow("new file") << false << true << false;
        QTest::newRow("read-only file") << true << false << false;
    }

    void shouldSaveInPlaceWhereOnlyTheFileIsWritable() {
        QFETCH(bool, exists);
        QFETCH(bool, fileWritable);
        QFETCH(bool, saved);
        QStringList command;
        // Root is not held back by the folder's permission bits, so the save has to run in a child
        // process under another user. Without root the current user is good enough, once the
        // folder loses its write bit.
        if (geteuid() == 0) {
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (setpriv.isEmpty()) {
                QSKIP("Running as root without setpriv: no user to whom the folder is read-only");
            }
            // "nobody": a user that owns nothing here.
            command << setpriv << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
                    << QStringLiteral("--clear-groups") << QStringLiteral("--");
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The helper is copied where that user can run it, whatever the build
        // tree's permissions.
        const QString helper = dir.filePath(QStringLiteral("helper"));
        QVERIFY(QFile::copy(QStringLiteral(ZENTAR_PRESET_SAVE_HELPER), helper));
        const QString source = dir.filePath(QStringLiteral("source.csv"));
        QVERIFY(QFile::copy(DataDir + "/config_reference.csv", source));
        const QString target = dir.filePath(QStringLiteral("target.csv"));
        // Sixteen equal modules, unlike the reference file, so the final comparison tells a saved
        // target from an untouched one.
        const QByteArray old = QByteArray("49.75;1; \n").repeated(16) + "0;; \n";
        const QFileDevice::Permissions readable =
            QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        // Write permission is given to group and others too, because under setpriv the saving user
        // is not the target's owner.
        const QFileDevice::Permissions writable =
            QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        if (exists) {
            QVERIFY(write_all(target, old));
            QVERIFY(QFile::setPermissions(target, fileWritable ? readable | writable : readable));
        }
        QVERIFY(QFile::setPermissions(source, readable));
        QVERIFY(QFile::setPermissions(helper, readable | QFileDevice::ExeOwner |
                                                  QFileDevice::ExeGroup | QFileDevice::ExeOther));
        // Listed while the three files are in place and before the save runs. The same list
        // afterwards means that no temporary file was left and no new target was created.
        const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot);
        // Readable and searchable by all, writable by its owner only; for a user
        // who is not root, not even by its owner.
        QVERIFY(QFile::setPermissions(
            dir.path(),
            readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther |
                (geteuid() == 0 ? QFileDevice::WriteOwner : QFileDevice::Permissions())));

        QProcess process;
        command << helper << source << target;
        // start() takes the arguments by reference, so it sees the list after takeFirst() has
        // shortened it, in whichever order the two are evaluated. The program is setpriv when
        // running as root and the helper itself otherwise.
        process.start(command.takeFirst(), command);
        QVERIFY(process.waitForFinished(30000));
        // The owner gets write access back before the checks, which may leave the test early:
        // without it QTemporaryDir could not delete the files in the folder.
        QFile::setPermissions(dir.path(), readable | writable | QFileDevice::ExeOwner);
        const QByteArray errors = process.readAllStandardError();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // The helper's exit code must agree with the row: zero where the save should work,
        // anything else where it should fail. Its error output serves as the failure message.
        QVERIFY2((process.exitCode() == 0) == saved, errors.constData());
        QCOMPARE(read_all(target), saved ? read_all(DataDir + "/config_reference.csv")
                                         : (exists ? old : QByteArray()));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), before);
    }

    void shouldEmitHasChangesOnlyOnChange() {
        PresetManagerImplementation manager;
        QSignalSpy changes(&manager, &AbstractPresetManager::on_has_changes);
        // The flag starts as false, so of the four calls the first and the third change nothing.
        // The two that remain give the signals checked below, true and then false.
        manager.set_has_changes(false);
        QCOMPARE(changes.count(), 0);
        manager.set_has_changes(true);
        manager.set_has_changes(true);
        manager.set_has_changes(false);
        QCOMPARE(changes.count(), 2);
        QCOMPARE(changes.at(0).at(0).toBool(), true);
        QCOMPARE(changes.at(1).at(0).toBool(), false);
    }

    void shouldInvokeSlotsByName() {
        PresetManagerBase<PresetManagerImplementation> manager;
        const QMetaObject* meta = manager.metaObject();
        // The signatures are in Qt's normalised form, without spaces, const or references, since
        // indexOfSlot() compares text. The array's trailing underscore keeps its name apart from
        // Qt's slots macro.
        const struct {
            const char* signature;
            QByteArray parameter;
        } slots_[] = {{"set_file_name(QString)", "file_name"},
                      {"set_has_changes(bool)", "has_changes"},
                      {"set_config(DeviceConfig)", "config"}};
        for (const auto& slot : slots_) {
            const int index = meta->indexOfSlot(slot.signature);
            QVERIFY2(index >= 0, slot.signature);
            // Parameter names come from the declarations that moc read, so renaming a parameter in
            // the header fails this test although calls from C++ would still compile.
            QCOMPARE(meta->method(index).parameterNames(), QList<QByteArray>{slot.parameter});
        }
        // Caller and object share a thread, so the slot runs before invokeMethod() returns and the
        // getters below see its effect. A type name that does not match the slot gives false.
        QVERIFY(QMetaObject::invokeMethod(&manager, "set_file_name",
                                          Q_ARG(QString, QStringLiteral("x.csv"))));
        QVERIFY(QMetaObject::invokeMethod(&manager, "set_has_changes", Q_ARG(bool, true)));
        QVERIFY(QMetaObject::invokeMethod(&manager, "set_config",
                                          Q_ARG(DeviceConfig, reference_config())));
        QCOMPARE(manager.file_name(), QStringLiteral("x.csv"));
        QCOMPARE(manager.has_changes(), true);
        QCOMPARE(bytes_of(manager.config()), bytes_of(reference_config()));
    }

    void shouldForwardSignalsThroughTheBridge() {
        // The same load, failure and flag change as in the tests above, but the spies listen to
        // the outer object. They see a signal just when the bridge passes it on from the
        // implementation.
        PresetManagerBase<PresetManagerImplementation> manager;
        QCOMPARE(manager.file_name(), DefaultFileName);
        QSignalSpy opened(&manager, &AbstractPresetManager::on_open);
        QSignalSpy errors(&manager, &AbstractPresetManager::on_error);
        QSignalSpy changes(&manager, &AbstractPresetManager::on_has_changes);
        manager.set_file_name(DataDir + "/config_reference.csv");
        manager.load();
        QCOMPARE(opened.count(), 1);
        QCOMPARE(bytes_of(opened.at(0).at(0).value<DeviceConfig>()), bytes_of(reference_config()));
        manager.set_file_name(DataDir + "/config_32_values.csv");
        manager.load();
        QCOMPARE(errors.count(), 1);
        QVERIFY(errors.at(0).at(0).toString().startsWith(FormatError));
        manager.set_has_changes(true);
        QCOMPARE(changes.count(), 1);
    }

    // The editor is wired as at start-up: opening a file executes a SetConfigCommand,
    // and an observer keeps the has-changes flag.
    void shouldHaveNoChangesRightAfterOpening() {
        PresetManagerBase<PresetManagerImplementation> manager;
        EditorBase<EditorImplementation> editor;
        const DeviceConfig zero = filled_config(0);
        // Editor and manager start from the same record, so there is no difference between them
        // that could set the flag before the file is opened.
        editor.set_config(zero);
        manager.set_config(zero);
        // The editor is the connection's context object, so the connection ends with it and the
        // lambda cannot run on a destroyed editor.
        connect(&manager, &AbstractPresetManager::on_open, &editor,
                [&editor](const DeviceConfig& config) {
                    editor.execute(std::make_shared<SetConfigCommand>(config));
                });
        editor.subscribe(new ReportPresetManagerObserver(&manager));
        QSignalSpy changes(&manager, &AbstractPresetManager::on_has_changes);

        manager.set_file_name(DataDir + "/config_reference.csv");
        manager.load();
        QCOMPARE(bytes_of(editor.config()), bytes_of(reference_config()));
        QCOMPARE(manager.has_changes(), false);
        // It is not enough that the flag is false in the end: a signal here would mean that it
        // flickered while the file was opened. The manager must therefore hold the new record by
        // the time on_open makes the editor execute its command.
        QCOMPARE(changes.count(), 0);

        editor.execute(std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(2, 200.5)));
        QCOMPARE(manager.has_changes(), true);
        // 111.25 is what the reference file holds for module 2, counted from 0. Putting it back
        // clears the flag, so the flag tells whether the configuration differs from the opened
        // file, not whether something was edited. One change to true and one to false make the two
        // signals.
        editor.execute(std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(2, 111.25)));
        QCOMPARE(manager.has_changes(), false);
        QCOMPARE(changes.count(), 2);
    }

    void shouldLoadTheZeroConfiguration_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("builtIn");
        QTest::newRow("named file") << DataDir + "/config_reference.csv" << false;
        QTest::newRow("missing file") << DataDir + "/config_does_not_exist.csv" << true;
        QTest::newRow("malformed file") << DataDir + "/config_32_values.csv" << true;
        QTest::newRow("fifo") << fifo_path() << true;
        QTest::newRow("device") << QStringLiteral("/dev/zero") << true;
        QTest::newRow("over 64 KB") << padded_path(64 * 1024 + 1) << true;
    }

    void shouldLoadTheZeroConfiguration() {
        QFETCH(QString, file);
        QFETCH(bool, builtIn);
        // A valid file is loaded first, giving the process-wide zero configuration the reference
        // values. A fallback that merely kept the previous configuration would then differ from
        // the built-in one and fail.
        load_zero_config(DataDir + "/config_one_line.csv");
        if (builtIn) {
            // QtTest fails the test if an announced message does not arrive, so this also demands
            // the warning. It is announced after the first load, which is expected to succeed
            // without one.
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral(
                                     "^Zero configuration: .*; taking the built-in one$")));
        }
        load_zero_config(file);
        PresetManagerImplementation builtInManager;
        builtInManager.set_file_name(QStringLiteral(":/ZeroConfig.csv"));
        builtInManager.load();
        const DeviceConfig expected = builtIn ? builtInManager.config() : reference_config();
        QCOMPARE(bytes_of(zero_config()), bytes_of(expected));
    }

private:
    QString fifo_path() {
        const QString path = scratch_.filePath(QStringLiteral("fifo.csv"));
        // The scratch folder outlives a single test and two data functions ask for the FIFO, so it
        // is made once; mkfifo() fails on a path that exists.
        if (!QFileInfo::exists(path)) {
            mkfifo(QFile::encodeName(path).constData(), 0600);
        }
        return path;
    }

    // The reference configuration followed by blanks up to the given size.
    QString padded_path(int size) {
        const QString path = scratch_.filePath(QStringLiteral("padded_%1.csv").arg(size));
        const QByteArray reference = read_all(DataDir + "/config_reference.csv");
        // The size must not be below that of the reference file. For 65537 the blanks fill what
        // the reference leaves free, so that the size is the sole reason to refuse the file.
        write_all(path, reference + QByteArray(size - reference.size(), ' '));
        return path;
    }

    // Belongs to the test object, so the paths put into data rows stay valid while the tests run;
    // the folder is removed together with the object.
    QTemporaryDir scratch_;
};

QTEST_GUILESS_MAIN(TestPresetManager)
#include "tst_preset_manager.moc"

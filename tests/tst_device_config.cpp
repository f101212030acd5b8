/*
 * Pins down the 65-byte device record: sixteen four-byte module entries, each holding megahertz
 * with the low byte first, hundredths and flags, then the control module byte at offset 64. Most
 * tests load a sample record, let ConfigOptions objects read or write one field, and check the
 * resulting bytes, so a write that spills into a neighbour shows up. The last test covers
 * equality, which depends on frequency, the diagnostic bit and the control module but not on the
 * other flag bits. Functions ending in _data supply the rows that Qt Test feeds to the test of the
 * same name.
 */
#include <QFile>
#include <QtTest>
#include <cmath>
#include <cstring>
#include <limits>

#include "device/config_options.h"
#include "device/device_config.h"
#include "tests/support/test_support.h"

namespace {

// Copies raw bytes over the struct, so the array must hold exactly sizeof(DeviceConfig) bytes. The
// assertion vanishes in builds without debug checks, which leaves the size to the caller.
DeviceConfig config_from(const QByteArray& bytes) {
    DeviceConfig config;
    Q_ASSERT(bytes.size() == int(sizeof config));
    std::memcpy(&config, bytes.constData(), sizeof config);
    return config;
}

// A record as a device sends it: every flags byte differs, and bits 1 and 3 to 7 are set in
// places, so a writer that rebuilds a flags byte instead of changing one bit shows up.
DeviceConfig device_record() {
    QFile file(QStringLiteral(ZENTAR_TEST_DATA "/device_record.bin"));
    // QVERIFY expands to a bare return, which a function with a result cannot use, so a missing or
    // missized data file ends the whole run through qFatal.
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("cannot open %s", qPrintable(file.fileName()));
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() != int(sizeof(DeviceConfig))) {
        qFatal("%s is not a 65-byte record", qPrintable(file.fileName()));
    }
    return config_from(bytes);
}

// Takes the record by value, so the caller's array stays as it was. Replacing as many bytes as are
// inserted keeps the length, provided offset plus replacement fits inside the record.
QByteArray with_bytes(QByteArray record, int offset, const QByteArray& replacement) {
    record.replace(offset, replacement.size(), replacement);
    return record;
}

// Builds the expected wire form independently of the struct. For 174.25 MHz with flags 0x04 the
// bytes are AE 00 19 04.
QByteArray module_bytes(uint16_t mhz, uint8_t hundredths, uint8_t flags) {
    QByteArray entry(4, '\0');
    entry[0] = char(mhz & 0xFF);
    entry[1] = char(mhz >> 8);
    entry[2] = char(hundredths);
    entry[3] = char(flags);
    return entry;
}

}  // namespace

class TestDeviceConfig : public QObject {
    Q_OBJECT

private slots:
    void shouldLayOutTheRecordAsOnTheWire();
    void shouldWriteBackAReceivedRecordUnchanged();
    void shouldRoundTripEveryStoredFrequency();
    void shouldReadFrequency_data();
    void shouldReadFrequency();
    void shouldWriteFrequency_data();
    void shouldWriteFrequency();
    void shouldWriteFlagBitsAlone_data();
    void shouldWriteFlagBitsAlone();
    void shouldReadFlagBits_data();
    void shouldReadFlagBits();
    void shouldCopyControlModule();
    void shouldCompareAsTheOperatorSees_data();
    void shouldCompareAsTheOperatorSees();
};

void TestDeviceConfig::shouldLayOutTheRecordAsOnTheWire() {
    DeviceConfig config;
    std::memset(&config, 0, sizeof config);
    config.demod[1].frequency_mhz = 0x1234;
    config.demod[1].frequency_hundredths = 0x56;
    config.demod[1].flags = 0x78;
    config.control_demod = 0x0F;
    const QByteArray bytes = bytes_of(config);
    // The size is odd, so padding after the control byte would show here.
    QCOMPARE(bytes.size(), 65);
    // Module 1 starts at 4 * 1; 0x1234 must appear as 34 12.
    QCOMPARE(bytes.mid(4, 4), QByteArray::fromHex("34125678"));
    QCOMPARE(quint8(bytes.at(64)), quint8(0x0F));
}

void TestDeviceConfig::shouldWriteBackAReceivedRecordUnchanged() {
    const DeviceConfig received = device_record();
    DeviceConfig sent = received;
    for (uint8_t i = 0; i < 16; ++i) {
        // Options carry values opposite to the record's until read, so a read that does not
        // take the stored value would change the bytes.
        ConfigOptions::Frequency frequency(i, 12345.67);
        // Bit 2 is stored inverted: set means diagnostic off. A set bit therefore starts this
        // option at true, the opposite of what read has to produce, while presence is stored
        // directly and needs the == 0 test.
        ConfigOptions::Diagnostic diagnostic(i, (received.demod[i].flags & 0x04) != 0);
        ConfigOptions::UnitPresent present(i, (received.demod[i].flags & 0x01) == 0);
        frequency.read(received);
        diagnostic.read(received);
        present.read(received);
        frequency.write(sent);
        diagnostic.write(sent);
        present.write(sent);
    }
    ConfigOptions::ControlDemod control(0);
    control.read(received);
    control.write(sent);
    QCOMPARE(bytes_of(sent), bytes_of(received));
}

// Frequencies pass through a double between read and write, so all 65536 * 100 = 6,553,600 normal
// pairs are tried. Rounding matters: 0.29 * 100 is slightly below 29 as a double, and truncation
// would return 28.
void TestDeviceConfig::shouldRoundTripEveryStoredFrequency() {
    DeviceConfig config = device_record();
    ConfigOptions::Frequency frequency(5, 0.0);
    // The counter is wider than the field because a uint16_t would wrap from 65535 to 0 and the
    // loop would never end.
    for (uint32_t mhz = 0; mhz <= 0xFFFF; ++mhz) {
        // Stops at 99 because larger values have a second spelling: {99, 100} reads as 100.0, the
        // same as {100, 0}, and could not be told apart on the way back.
        for (uint8_t hundredths = 0; hundredths < 100; ++hundredths) {
            config.demod[5].frequency_mhz = uint16_t(mhz);
            config.demod[5].frequency_hundredths = hundredths;
            frequency.read(config);
            // Clearing both fields keeps a write that does nothing from passing on the old values.
            config.demod[5].frequency_mhz = 0;
            config.demod[5].frequency_hundredths = 0;
            frequency.write(config);
            // The message is formatted only on a mismatch, which spares millions of string
            // operations.
            if (config.demod[5].frequency_mhz != mhz ||
                config.demod[5].frequency_hundredths != hundredths) {
                QFAIL(qPrintable(QStringLiteral("{%1, %2} came back as {%3, %4}")
                                     .arg(mhz)
                                     .arg(hundredths)
                                     .arg(config.demod[5].frequency_mhz)
                                     .arg(config.demod[5].frequency_hundredths)));
            }
        }
    }
}

void TestDeviceConfig::shouldReadFrequency_data() {
    QTest::addColumn<int>("mhz");
    QTest::addColumn<int>("hundredths");
    QTest::addColumn<double>("expected");

    QTest::newRow("ordinary channel") << 174 << 25 << 174.25;
    // Hundredths are not capped at 99 when read: 99 + 100 / 100 gives 100.0.
    QTest::newRow("hundred hundredths read as the next megahertz") << 99 << 100 << 100.0;
    QTest::newRow("hundredths beyond a hundred") << 0 << 255 << 2.55;
    QTest::newRow("largest field values") << 65535 << 99 << 65535.99;
    QTest::newRow("zero") << 0 << 0 << 0.0;
}

void TestDeviceConfig::shouldReadFrequency() {
    QFETCH(int, mhz);
    QFETCH(int, hundredths);
    QFETCH(double, expected);

    // First, inner and last module, to expose a wrong entry offset at either end.
    for (uint8_t index : {uint8_t(0), uint8_t(9), uint8_t(15)}) {
        DeviceConfig config = device_record();
        config.demod[index].frequency_mhz = uint16_t(mhz);
        config.demod[index].frequency_hundredths = uint8_t(hundredths);
        // No row expects -1.0, so a read that leaves the value alone fails.
        ConfigOptions::Frequency frequency(index, -1.0);
        frequency.read(config);
        QCOMPARE(frequency.value(), expected);
        QCOMPARE(frequency.index(), index);
    }
}

// The rows treat the two parts separately: the whole part keeps its low 16 bits, and the fraction
// is rounded to hundredths and keeps its low 8 bits.
void TestDeviceConfig::shouldWriteFrequency_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("mhz");
    QTest::addColumn<int>("hundredths");

    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("ordinary channel") << 174.25 << 174 << 25;
    // The fraction 0.996 becomes 99.6 and rounds to 100 while megahertz stays 99. Reading that
    // pair back yields 100.0, so the missing carry loses nothing.
    QTest::newRow("no carry into megahertz") << 99.996 << 99 << 100;
    QTest::newRow("just below the carry") << 99.994 << 99 << 99;
    QTest::newRow("half a hundredth rounds up") << 0.005 << 0 << 1;
    // 1.005 is slightly less than 1.005 as a double, and modf keeps that.
    QTest::newRow("half a hundredth below a double") << 1.005 << 1 << 0;
    QTest::newRow("largest field values") << 65535.99 << 65535 << 99;
    QTest::newRow("65536 MHz keeps the low 16 bits") << 65536.0 << 0 << 0;
    QTest::newRow("65537.25 MHz keeps the low 16 bits") << 65537.25 << 1 << 25;
    // 3000000000 = 45776 * 65536 + 24064, so 24064 remains.
    QTest::newRow("beyond 32 bits signed") << 3000000000.75 << 24064 << 75;
    QTest::newRow("beyond 32 bits unsigned") << 4294967296.75 << 0 << 75;
    // Doubles this large have no fraction and are multiples of 65536, so both fields end up zero.
    QTest::newRow("beyond 64 bits") << 1e300 << 0 << 0;
    QTest::newRow("largest double") << std::numeric_limits<double>::max() << 0 << 0;
    QTest::newRow("minus one") << -1.0 << 65535 << 0;
    // The whole part -1 wraps to 65535; the fraction -0.5 gives -50, stored as 256 - 50 = 206. In
    // the next row -25 likewise becomes 231.
    QTest::newRow("minus one and a half") << -1.5 << 65535 << 206;
    QTest::newRow("negative fraction only") << -0.25 << 0 << 231;
    QTest::newRow("huge negative") << -1e300 << 0 << 0;
    // Converting NaN or an infinity straight to an integer is undefined in C++, so these rows fix
    // zero in both fields as the result.
    QTest::newRow("not a number") << std::nan("") << 0 << 0;
    QTest::newRow("infinity") << inf << 0 << 0;
    QTest::newRow("minus infinity") << -inf << 0 << 0;
}

void TestDeviceConfig::shouldWriteFrequency() {
    QFETCH(double, value);
    QFETCH(int, mhz);
    QFETCH(int, hundredths);

    for (uint8_t index : {uint8_t(0), uint8_t(9), uint8_t(15)}) {
        DeviceConfig config = device_record();
        const QByteArray before = bytes_of(config);
        ConfigOptions::Frequency(index, value).write(config);
        const QByteArray expected =
            with_bytes(before, 4 * index,
                       module_bytes(uint16_t(mhz), uint8_t(hundredths), config.demod[index].flags));
        QCOMPARE(bytes_of(config), expected);
        // The expected bytes above borrow the flags from the written record, so a changed flag
        // would pass there. Comparing with a freshly loaded record catches it.
        QCOMPARE(config.demod[index].flags, device_record().demod[index].flags);
    }
}

void TestDeviceConfig::shouldWriteFlagBitsAlone_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("value");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");

    // On clears the bit, 0xFF & ~0x04 = 0xFB, and off sets it. Rows where the bit already has the
    // right state catch a writer that toggles.
    QTest::newRow("diagnostic on clears bit 2 of 0xFF") << "diagnostic" << true << 0xFF << 0xFB;
    QTest::newRow("diagnostic off sets bit 2 of 0x00") << "diagnostic" << false << 0x00 << 0x04;
    QTest::newRow("diagnostic on keeps 0x00") << "diagnostic" << true << 0x00 << 0x00;
    QTest::newRow("diagnostic off keeps 0xFF") << "diagnostic" << false << 0xFF << 0xFF;
    // 0xA3 | 0x04 = 0xA7: the other set bits must survive.
    QTest::newRow("diagnostic off beside status bits") << "diagnostic" << false << 0xA3 << 0xA7;
    QTest::newRow("present sets bit 0 of 0xFE") << "present" << true << 0xFE << 0xFF;
    QTest::newRow("absent clears bit 0 of 0xFF") << "present" << false << 0xFF << 0xFE;
    QTest::newRow("present keeps 0x01") << "present" << true << 0x01 << 0x01;
    QTest::newRow("absent keeps 0x00") << "present" << false << 0x00 << 0x00;
    QTest::newRow("present beside status bits") << "present" << true << 0x5A << 0x5B;
}

void TestDeviceConfig::shouldWriteFlagBitsAlone() {
    QFETCH(QString, option);
    QFETCH(bool, value);
    QFETCH(int, before);
    QFETCH(int, after);

    for (uint8_t index : {uint8_t(0), uint8_t(6), uint8_t(15)}) {
        DeviceConfig config = device_record();
        config.demod[index].flags = uint8_t(before);
        const QByteArray untouched = bytes_of(config);
        // The row names the option as text; anything other than "diagnostic" is handled as
        // presence.
        if (option == QLatin1String("diagnostic")) {
            ConfigOptions::Diagnostic(index, value).write(config);
        } else {
            ConfigOptions::UnitPresent(index, value).write(config);
        }
        // Flags are the fourth byte of an entry; for index 15 that is offset 63, right before the
        // control byte.
        QCOMPARE(bytes_of(config),
                 with_bytes(untouched, 4 * index + 3, QByteArray(1, char(after))));
    }
}

void TestDeviceConfig::shouldReadFlagBits_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("diagnostic");
    QTest::addColumn<bool>("present");

    // A zero byte means diagnostic on and module absent, since the two bits have opposite
    // polarity.
    QTest::newRow("nothing set") << 0x00 << true << false;
    QTest::newRow("everything set") << 0xFF << false << true;
    QTest::newRow("only diagnostic off") << 0x04 << false << false;
    QTest::newRow("all but diagnostic off") << 0xFB << true << true;
    QTest::newRow("only present") << 0x01 << true << true;
    QTest::newRow("all but present") << 0xFE << false << false;
}

void TestDeviceConfig::shouldReadFlagBits() {
    QFETCH(int, flags);
    QFETCH(bool, diagnostic);
    QFETCH(bool, present);

    DeviceConfig config = device_record();
    config.demod[12].flags = uint8_t(flags);
    // Starting from the negated expectation makes a read that changes nothing fail.
    ConfigOptions::Diagnostic diagnostic_option(12, !diagnostic);
    ConfigOptions::UnitPresent present_option(12, !present);
    diagnostic_option.read(config);
    present_option.read(config);
    QCOMPARE(diagnostic_option.value(), diagnostic);
    QCOMPARE(present_option.value(), present);
}

void TestDeviceConfig::shouldCopyControlModule() {
    DeviceConfig config = device_record();
    const QByteArray before = bytes_of(config);
    ConfigOptions::ControlDemod control(0);
    control.read(config);
    // 11 is the control byte stored in the sample file, so replacing that file means updating this
    // number.
    QCOMPARE(control.value(), uint8_t(11));
    ConfigOptions::ControlDemod(0x0E).write(config);
    QCOMPARE(bytes_of(config), with_bytes(before, 64, QByteArray(1, char(0x0E))));
}

// The rows rely on the sample file holding 48.50 MHz in module 0 and 1.01 MHz in module 15. With
// other values there, the flag-only rows would differ in frequency as well and stop being equal.
void TestDeviceConfig::shouldCompareAsTheOperatorSees_data() {
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("equal");

    const QByteArray base = bytes_of(device_record());
    // Returns the base record with one module entry replaced, so each row differs from it in a
    // single place.
    auto module = [&base](int i, uint16_t mhz, uint8_t hundredths, uint8_t flags) {
        return with_bytes(base, 4 * i, module_bytes(mhz, hundredths, flags));
    };
    const uint8_t flags0 = uint8_t(base.at(3));
    const uint8_t flags15 = uint8_t(base.at(63));

    QTest::newRow("identical") << base << base << true;
    QTest::newRow("presence bit only") << base << module(0, 48, 50, flags0 ^ 0x01) << true;
    QTest::newRow("status bit 1 only") << base << module(0, 48, 50, flags0 ^ 0x02) << true;
    QTest::newRow("bits 3 to 7 only") << base << module(15, 1, 1, flags15 ^ 0xF8) << true;
    {
        QByteArray b = base;
        for (int i = 0; i < 16; ++i) {
            // 0xFB flips all bits except bit 2, the one flag that counts in a comparison.
            b[4 * i + 3] = char(uint8_t(b.at(4 * i + 3)) ^ 0xFB);
        }
        QTest::newRow("every bit but diagnostic in every module") << base << b << true;
    }
    QTest::newRow("diagnostic of the first module")
        << base << module(0, 48, 50, flags0 ^ 0x04) << false;
    QTest::newRow("diagnostic of the last module")
        << base << module(15, 1, 1, flags15 ^ 0x04) << false;
    QTest::newRow("0.01 MHz in the first module") << base << module(0, 48, 51, flags0) << false;
    QTest::newRow("0.01 MHz in the last module") << base << module(15, 1, 2, flags15) << false;
    // The tolerance must stay below 0.01 MHz even here: a relative one of 1e-6 would span about
    // 0.066 MHz at 65535 and hide this step.
    QTest::newRow("0.01 MHz at the top of the range")
        << module(14, 65535, 98, uint8_t(base.at(59))) << base << false;
    QTest::newRow("one megahertz") << base << module(7, 176, 25, uint8_t(base.at(31))) << false;
    QTest::newRow("99.100 equals 100.00") << module(3, 99, 100, uint8_t(base.at(15)))
                                          << module(3, 100, 0, uint8_t(base.at(15))) << true;
    // 0 + 1.14 and 1 + 0.14 are different doubles; the tolerance absorbs that.
    QTest::newRow("same frequency, different doubles")
        << module(3, 0, 114, uint8_t(base.at(15))) << module(3, 1, 14, uint8_t(base.at(15)))
        << true;
    // 0 + 2.00 equals 2 + 0.00, and both flag bytes, 0x00 and 0xFB, have bit 2 clear, so
    // diagnostic is on in both.
    QTest::newRow("same frequency stored two ways, other flags")
        << module(3, 0, 200, 0x00) << module(3, 2, 0, 0xFB) << true;
    {
        QByteArray b = base;
        b[64] = char(3);
        QTest::newRow("control module only") << base << b << false;
        // Copied from b, so it already has the changed control byte; clearing presence everywhere
        // must not turn the result into equal.
        QByteArray all_absent = b;
        for (int i = 0; i < 16; ++i) {
            all_absent[4 * i + 3] = char(uint8_t(all_absent.at(4 * i + 3)) & ~0x01);
        }
        QTest::newRow("control module, whatever the presence") << base << all_absent << false;
    }
}

void TestDeviceConfig::shouldCompareAsTheOperatorSees() {
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, equal);

    const DeviceConfig ca = config_from(a);
    const DeviceConfig cb = config_from(b);
    QCOMPARE(ca == cb, equal);
    // Checked in both directions because a tolerance scaled by one operand could make the answer
    // depend on the order.
    QCOMPARE(cb == ca, equal);
    QCOMPARE(ca != cb, !equal);
    QVERIFY(ca == ca);
}

// No widgets are involved, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestDeviceConfig)
#include "tst_device_config.moc"

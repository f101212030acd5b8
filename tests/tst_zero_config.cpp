/*
 * Checks that a failed load_zero_config leaves the whole zero configuration at 0 instead of
 * keeping what was loaded earlier. Each data row loads a good file first, then a bad one, and
 * compares the result byte by byte.
 */
#include <QtTest>
#include <cstring>

#include "editor/preset_manager.h"

// Built without the resources, so the built-in zero configuration is missing too.
class TestZeroConfig : public QObject {
    Q_OBJECT

private slots:
    void shouldFallBackToZeroBytes_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("missing file") << "config_does_not_exist.csv";
        QTest::newRow("malformed file") << "config_32_values.csv";
    }

    void shouldFallBackToZeroBytes() {
        QFETCH(QString, file);
        load_zero_config(QStringLiteral(ZENTAR_TEST_DATA "/config_reference.csv"));
        // Shows that the reference file took effect; otherwise the zero comparison below could
        // pass without the second load changing anything.
        QCOMPARE(int(zero_config().control_demod), 5);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("taking all zero")));
        load_zero_config(QStringLiteral(ZENTAR_TEST_DATA "/") + file);
        const DeviceConfig config = zero_config();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(&config), sizeof config),
                 QByteArray(sizeof config, '\0'));
    }
};

QTEST_GUILESS_MAIN(TestZeroConfig)
#include "tst_zero_config.moc"

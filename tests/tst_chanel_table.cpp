/*
 * Checks the channel table, which static calls share: reload() replaces its content from a file or
 * resource, and the lookups go from name to frequency and back. Tests that query it reload first,
 * since the content outlives a test. The expected channels are computed by channel_plan(), while
 * other tests load files with varied layouts, repeated pairs, wrong kinds and sizes at the limits.
 * A source that cannot be used leaves the table empty, so names are unknown and frequencies 0.
 */
#include <sys/stat.h>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "device/config_options.h"
#include "editor/chanel_table.h"

namespace {

// The macro has to be a string literal set by the build, as QStringLiteral takes nothing else.
const QString DataDir = QStringLiteral(ZENTAR_TEST_DATA);
const QString Unknown = QStringLiteral("Неизвестный");

struct Channel {
    QString name;
    // The plan's values end in .25 or .75, which a double holds exactly and two decimals print
    // without loss.
    double frequency;
};

// The embedded table as the broadcast channel plan defines it.
QVector<Channel> channel_plan() {
    // The groups are appended in rising frequency, which mixes plain and S numbers: 5 + 8 + 7 + 30
    // + 49 channels. From S1 on the spacing is 8 throughout; S40, for one, is 231.25 + 8 * 29 =
    // 463.25, and 471.25 follows.
    QVector<Channel> plan;
    const double first[] = {49.75, 59.25, 77.25, 85.25, 93.25};
    for (int k = 1; k <= 5; ++k) {
        plan.append({QStringLiteral("Канал %1").arg(k), first[k - 1]});
    }
    for (int k = 1; k <= 8; ++k) {
        plan.append({QStringLiteral("Канал S%1").arg(k), 111.25 + 8 * (k - 1)});
    }
    for (int k = 6; k <= 12; ++k) {
        plan.append({QStringLiteral("Канал %1").arg(k), 175.25 + 8 * (k - 6)});
    }
    for (int k = 11; k <= 40; ++k) {
        plan.append({QStringLiteral("Канал S%1").arg(k), 231.25 + 8 * (k - 11)});
    }
    for (int k = 21; k <= 69; ++k) {
        plan.append({QStringLiteral("Канал %1").arg(k), 471.25 + 8 * (k - 21)});
    }
    return plan;
}

}  // namespace

class TestChanelTable : public QObject {
    Q_OBJECT

private slots:
    void shouldHoldTheChannelPlanInTheEmbeddedFile() {
        QFile file(QStringLiteral(":/ChanelTable.csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray expected;
        for (const Channel& channel : channel_plan()) {
            expected += channel.name.toUtf8() + ';' +
                        QByteArray::number(channel.frequency, 'f', 2) + "; \r\n";
        }
        // The file closes with a row of empty fields. It must not become a channel: the lookup
        // test expects just the names of the plan.
        expected += ";;\r\n";
        QCOMPARE(file.readAll(), expected);
    }

    void shouldLookUpTheEmbeddedTable() {
        ChanelTable::reload(QStringLiteral(":/ChanelTable.csv"));
        const QVector<Channel> plan = channel_plan();
        QCOMPARE(plan.size(), 99);
        QStringList names;
        for (const Channel& channel : plan) {
            names.append(channel.name);
            QCOMPARE(ChanelTable::frequency_by_name(channel.name), channel.frequency);
            // Looking up both ways works for the whole plan because no name and no frequency
            // occurs twice in it.
            QCOMPARE(ChanelTable::name_by_frequency(channel.frequency), channel.name);
        }
        QCOMPARE(ChanelTable::names(), names);
        QCOMPARE(ChanelTable::frequency_by_name(QStringLiteral("Канал S1")), 111.25);
        QCOMPARE(ChanelTable::name_by_frequency(111.25), QStringLiteral("Канал S1"));
    }

    void shouldNotFindWhatIsNotThere_data() {
        QTest::addColumn<double>("frequency");
        QTest::newRow("between two channels") << 112.0;
        QTest::newRow("zero") << 0.0;
        // A near miss must not snap to the closest channel, here S1 at 111.25.
        QTest::newRow("a hundredth off") << 111.26;
    }

    void shouldNotFindWhatIsNotThere() {
        QFETCH(double, frequency);
        ChanelTable::reload(QStringLiteral(":/ChanelTable.csv"));
        QCOMPARE(ChanelTable::name_by_frequency(frequency), Unknown);
        // One past the last channel, 69. An unknown name gives 0 rather than an error.
        QCOMPARE(ChanelTable::frequency_by_name(QStringLiteral("Канал 70")), 0.0);
        QCOMPARE(ChanelTable::frequency_by_name(QString()), 0.0);
    }

    void shouldReadLayoutsAlike_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("lf") << "chanels_lf.csv";
        QTest::newRow("cr lf, tab, empty last line") << "chanels_crlf.csv";
        QTest::newRow("one line") << "chanels_one_line.csv";
    }

    void shouldReadLayoutsAlike() {
        QFETCH(QString, file);
        ChanelTable::reload(DataDir + "/" + file);
        // The layouts must yield the same three names in file order; they are not sorted by
        // number.
        QCOMPARE(ChanelTable::names(), (QStringList{"Канал 1", "Канал S1", "Канал 6"}));
        QCOMPARE(ChanelTable::frequency_by_name(QStringLiteral("Канал 6")), 175.25);
        QCOMPARE(ChanelTable::name_by_frequency(49.75), QStringLiteral("Канал 1"));
    }

    void shouldLetTheLaterPairWin() {
        ChanelTable::reload(DataDir + "/chanels_duplicates.csv");
        // The list keeps repeated rows, while a lookup takes the later one: A leads to 300.75. The
        // older way back remains, so 100.25 still names A.
        QCOMPARE(ChanelTable::names(), (QStringList{"A", "B", "A", "C"}));
        QCOMPARE(ChanelTable::frequency_by_name(QStringLiteral("A")), 300.75);
        QCOMPARE(ChanelTable::name_by_frequency(200.5), QStringLiteral("C"));
        QCOMPARE(ChanelTable::name_by_frequency(100.25), QStringLiteral("A"));
    }

    void shouldDropANameWithoutFrequency() {
        ChanelTable::reload(DataDir + "/chanels_odd.csv");
        QCOMPARE(ChanelTable::names(), (QStringList{"A", "B"}));
        QCOMPARE(ChanelTable::frequency_by_name(QStringLiteral("Orphan")), 0.0);
    }

    void shouldBeEmptyForAMissingFile() {
        // A good table is loaded first, so that an empty one afterwards proves the failed reload
        // dropped the old content.
        ChanelTable::reload(QStringLiteral(":/ChanelTable.csv"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be read")));
        ChanelTable::reload(DataDir + "/chanels_does_not_exist.csv");
        QVERIFY(ChanelTable::names().isEmpty());
        QCOMPARE(ChanelTable::frequency_by_name(QStringLiteral("Канал 1")), 0.0);
        QCOMPARE(ChanelTable::name_by_frequency(49.75), Unknown);
    }

    // What is not a channel table at all is treated as a table that cannot be
    // read, at once and without reading more than a table may hold.
    void shouldRefuseWhatIsNotAChannelTable_data() {
        QTest::addColumn<QString>("path");
        QVERIFY(scratch_.isValid());
        const QString fifo = scratch_.filePath(QStringLiteral("fifo.csv"));
        // Opening a FIFO for reading normally waits for a writer, and none comes here, so a plain
        // open would hang the test.
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QByteArray pair = "Канал 1;49.75; \n";
        const QString big = scratch_.filePath(QStringLiteral("big.csv"));
        // One byte over the limit, with a valid pair in front, so it is the size that gets the
        // file refused.
        QVERIFY(write_file(big, pair + QByteArray(1024 * 1024 + 1 - pair.size(), ' ')));
        const QString long_name = scratch_.filePath(QStringLiteral("long_name.csv"));
        // One name of 65 characters refuses the whole file, the good pair before it included.
        QVERIFY(write_file(long_name, pair + QByteArray(65, 'x') + ";50; \n"));
        QTest::newRow("fifo") << fifo;
        // Reading this to its end would never finish.
        QTest::newRow("device") << QStringLiteral("/dev/zero");
        QTest::newRow("folder") << scratch_.path();
        QTest::newRow("over 1 MB") << big;
        QTest::newRow("name over 64 characters") << long_name;
    }

    void shouldRefuseWhatIsNotAChannelTable() {
        QFETCH(QString, path);
        ChanelTable::reload(QStringLiteral(":/ChanelTable.csv"));
        // Said once, in the editor's category, so the operator can find why
        // the lists are empty.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Channel table %1 .*empty$")
                                                    .arg(QRegularExpression::escape(path))));
        ChanelTable::reload(path);
        QVERIFY(ChanelTable::names().isEmpty());
        QCOMPARE(ChanelTable::name_by_frequency(49.75), Unknown);
    }

    void shouldTakeATableAtItsLimits() {
        QVERIFY(scratch_.isValid());
        // Takes 128 bytes in UTF-8, so the limit of 64 has to count characters.
        const QString name = QString(64, QChar(0x0416));  // 64 two-byte characters
        const QByteArray pairs = name.toUtf8() + ";50; \n";
        const QString path = scratch_.filePath(QStringLiteral("limits.csv"));
        // Padded to exactly 1048576 bytes. The trailing spaces must not add a second name.
        QVERIFY(write_file(path, pairs + QByteArray(1024 * 1024 - pairs.size(), ' ')));
        ChanelTable::reload(path);
        QCOMPARE(ChanelTable::names(), QStringList{name});
        QCOMPARE(ChanelTable::name_by_frequency(50), name);
    }

    void shouldGoThroughChannelNamesInFrequencyOptions_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("frequency");
        QTest::addColumn<QString>("channelName");
        QTest::newRow("known") << "Канал S1" << 111.25 << "Канал S1";
        // The option does not hand back the name it was given: one missing from the table gives
        // frequency 0 and the word for unknown.
        QTest::newRow("unknown") << "Канал S99" << 0.0 << "Неизвестный";
    }

    void shouldGoThroughChannelNamesInFrequencyOptions() {
        QFETCH(QString, name);
        QFETCH(double, frequency);
        QFETCH(QString, channelName);
        ChanelTable::reload(QStringLiteral(":/ChanelTable.csv"));
        const ConfigOptions::Frequency option(3, name);
        QCOMPARE(int(option.index()), 3);
        QCOMPARE(option.value(), frequency);
        QCOMPARE(option.channel_name(), channelName);
    }

private:
    static bool write_file(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        // A short write counts as failure too, so a test does not go on with a file of the wrong
        // size.
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // Shared by the tests and removed with this object, so files made in a _data slot are still
    // there when its rows run.
    QTemporaryDir scratch_;
};

QTEST_GUILESS_MAIN(TestChanelTable)
#include "tst_chanel_table.moc"

/*
 * Checks that a process's stat line yields CPU ticks, start time and resident pages, and that text
 * which cannot be read so gives an empty optional. The parser slots work on text built by
 * stat_line and expect fixed numbers; the last slot reads a live process, whose values it can only
 * compare and bound.
 */
#include <unistd.h>
#include <QtTest>
#include <string>

#include "monitor/process_stat.h"

namespace {

// Fields 3 to 52 of a real line, the command name left to the case.
std::string stat_line(const std::string& name) {
    return "4242 (" + name +
           ") S 1 4242 4242 0 -1 4194560 1523 0 0 0 371 58 0 0 20 0 3 0 912345 "
           "398012416 2893 18446744073709551615 1 1 0 0 0 0 0 4096 17002 0 0 0 17 1 0 0 0 0 0 "
           "0 0 0 0 0 0 0 0";
}

}  // namespace

class TestProcessStat : public QObject {
    Q_OBJECT
private slots:
    void shouldReadFieldsWhateverTheName_data();
    void shouldReadFieldsWhateverTheName();
    void shouldRefuseWhatIsNoStatLine_data();
    void shouldRefuseWhatIsNoStatLine();
    void shouldReadThisProcess();
};

void TestProcessStat::shouldReadFieldsWhateverTheName_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "zentar4-monitor";
    QTest::newRow("with spaces") << "QDBus Connection";
    // Gives "4242 (a) 1 2 (3) S 1": taking the first closing parenthesis as the end of the name
    // would shift the later fields, so only the last one can end it.
    QTest::newRow("with parentheses and numbers") << "a) 1 2 (3";
    QTest::newRow("empty") << "";
}

void TestProcessStat::shouldReadFieldsWhateverTheName() {
    QFETCH(QString, name);
    const std::optional<ProcessStat> stat = parse_process_stat(stat_line(name.toStdString()));
    QVERIFY(stat);
    QCOMPARE(stat->user_ticks, uint64_t(371));
    QCOMPARE(stat->system_ticks, uint64_t(58));
    QCOMPARE(stat->cpu_ticks(), uint64_t(429));
    QCOMPARE(stat->start_ticks, uint64_t(912345));
    QCOMPARE(stat->rss_pages, int64_t(2893));
}

void TestProcessStat::shouldRefuseWhatIsNoStatLine_data() {
    QTest::addColumn<QString>("line");
    const QString whole = QString::fromStdString(stat_line("sim"));
    QTest::newRow("empty") << "";
    QTest::newRow("no name") << "4242 S 1 4242";
    // The line now ends after 398012416, just before the resident set, though both tick counts and
    // the start time are still there.
    QTest::newRow("cut before the resident set") << whole.left(whole.indexOf(" 2893"));
    QTest::newRow("a word for the user time") << QString(whole).replace(" 371 ", " lots ");
    QTest::newRow("a negative start time") << QString(whole).replace(" 912345 ", " -5 ");
}

void TestProcessStat::shouldRefuseWhatIsNoStatLine() {
    QFETCH(QString, line);
    QVERIFY(!parse_process_stat(line.toStdString()));
}

void TestProcessStat::shouldReadThisProcess() {
    const std::optional<ProcessStat> self = read_process_stat();
    const std::optional<ProcessStat> by_id = read_process_stat(::getpid());
    QVERIFY(self && by_id);
    // The start time is fixed for a process's life, while CPU ticks and resident pages can change
    // between the two reads.
    QCOMPARE(by_id->start_ticks, self->start_ticks);
    QVERIFY(self->rss_pages > 0);
    QVERIFY(self->start_ticks > 0);
    // A process id no process has.
    QVERIFY(!read_process_stat(pid_t(0x7FFFFFF0)));
}

QTEST_GUILESS_MAIN(TestProcessStat)
#include "tst_process_stat.moc"

/*
 * Checks what LinkStatus makes of a port manager's signals: its state, the text for the operator,
 * the error and time-out counts and the seconds of silence. A scripted manager emits those signals
 * on command. Test rows are written as words such as "choose id timeout", which run() turns one by
 * one into calls and signals, so a row reads as the history of a line. The expected text is
 * matched by pattern, because paths and seconds vary. Every test and every data row starts with a
 * new manager, a new status and an existing port file.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "device/com_port_manager.h"
#include "link/link_status.h"

namespace {

// A port manager whose signals the test emits, in the orders the real one
// emits them, with a port whose file the test can take away.
class ScriptedManager : public AbstractComPortManager {
public:
    void open(const QString& port_name) override {
        // Stored before the check, so port_name() also answers with the name of a port that could
        // not be opened. open_ is left as it was on that path.
        name_ = port_name;
        if (!QFile::exists(port_name)) {
            emit on_open_error(QStringLiteral("Порт %1 не найден.").arg(port_name));
            return;
        }
        // Set before on_open() goes out, so a slot that asks is_open() or statistics() while
        // handling the signal already sees an open port.
        open_ = true;
        emit on_open();
    }
    bool is_open() override { return open_; }
    QString port_name() override { return name_; }
    void close() override {
        // A port that is not open emits nothing here. The reason goes out ahead of
        // on_disconnect(), the same order as in lose(), and open_ still reads true while the three
        // signals are handled.
        if (open_) {
            emit on_loss(LinkLoss::ClosedByOperator);
            emit on_disconnect();
            emit on_close();
            open_ = false;
        }
    }
    void request_config() override {}
    void send_config(const DeviceConfig&) override {}
    PortStatistics statistics() override { return PortStatistics{received, sent, open_}; }
    void reset_statistics() override { received = sent = 0; }

    // Public so that a test can write the counts directly. No signal tells of the change;
    // statistics() hands out whatever they hold when it is called.
    uint32_t received = 0;
    uint32_t sent = 0;

private:
    QString name_;
    bool open_ = false;
};

}  // namespace

class TestLinkStatus : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void shouldTellWhatTheLineDoes_data();
    void shouldTellWhatTheLineDoes();
    void shouldCountHowLongTheDeviceIsSilent();
    void shouldCountHowLongAVanishedPortIsAwayAndTakeItBack();
    void shouldShowTheManagersCountsWithItsOwn();

private:
    // Runs the steps, one word each, and lets queued work settle.
    void run(const QString& steps);
    // Leaves the manager's open_ as it was, which is why "unplug close" still emits the closing
    // signals and can end in Closed.
    void lose(LinkLoss reason) {
        emit manager_->on_loss(reason);
        emit manager_->on_disconnect();
    }

    QTemporaryDir dir_;
    QString port_;
    // Declared before status_, which is built on its raw pointer. Members are destroyed in reverse
    // order, so the status goes first even when cleanup() has not run.
    std::unique_ptr<ScriptedManager> manager_;
    std::unique_ptr<LinkStatus> status_;
};

void TestLinkStatus::init() {
    QVERIFY(dir_.isValid());
    port_ = dir_.filePath(QStringLiteral("ttyTEST"));
    QFile file(port_);
    // An empty file is enough, since ScriptedManager::open() asks only whether the path exists.
    QVERIFY(file.open(QIODevice::WriteOnly));
    manager_ = std::make_unique<ScriptedManager>();
    status_ = std::make_unique<LinkStatus>(manager_.get());
}

void TestLinkStatus::cleanup() {
    status_.reset();
    manager_.reset();
    // After an "unplug" step the file is already gone; remove() then returns false, which does not
    // matter here.
    QFile::remove(port_);
}

void TestLinkStatus::run(const QString& steps) {
    // An empty string gives no steps at all, which is how the "nothing yet" row sees the status
    // before any signal.
    for (const QString& step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("choose")) {
            // opening() comes first and begins a new session, so the counts return to zero, as the
            // last data row checks. A port the manager reopens by itself skips this call and keeps
            // them.
            status_->opening(port_);
            manager_->open(port_);
        } else if (step == QLatin1String("choose-missing")) {
            const QString missing = dir_.filePath(QStringLiteral("missing"));
            status_->opening(missing);
            manager_->open(missing);
        } else if (step == QLatin1String("id")) {
            emit manager_->on_id(0x0a1f);
        } else if (step == QLatin1String("timeout")) {
            lose(LinkLoss::NoAnswer);
        } else if (step == QLatin1String("garbled")) {
            lose(LinkLoss::Garbled);
        } else if (step == QLatin1String("dsr-off")) {
            lose(LinkLoss::DsrDropped);
        } else if (step == QLatin1String("reject")) {
            // One rejected write sends two signals, on_error() and then the loss, yet the rows
            // expect errors() to be 1. Counting both would give 2.
            emit manager_->on_error();
            lose(LinkLoss::Rejected);
        } else if (step == QLatin1String("unplug")) {
            QFile::remove(port_);
            lose(LinkLoss::PortVanished);
        } else if (step == QLatin1String("refused")) {
            lose(LinkLoss::ConnectionRefused);
        } else if (step == QLatin1String("refused-again")) {
            // A line whose loss was told already reports only the reason.
            emit manager_->on_loss(LinkLoss::ConnectionRefused);
        } else if (step == QLatin1String("server-closed")) {
            lose(LinkLoss::ServerClosed);
        } else if (step == QLatin1String("unreachable")) {
            lose(LinkLoss::ServerUnreachable);
        } else if (step == QLatin1String("close")) {
            manager_->close();
        } else {
            // QFAIL marks the test as failed and returns from run() only; the caller still goes on
            // to its own checks.
            QFAIL(qPrintable(step));
        }
        QCoreApplication::processEvents();
    }
}

// After an id, the reason of the loss decides the state: a time-out, garbled answers or a dropped
// DSR give Silent, a rejected write goes back to Identifying, and a lost port or server gives
// Vanished. With no id before it, a time-out or a dropped DSR stays in Identifying, though it is
// counted all the same.
void TestLinkStatus::shouldTellWhatTheLineDoes_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<LinkStatus::State>("state");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("timeouts");

    using S = LinkStatus::State;
    QTest::newRow("nothing yet") << "" << S::Closed << "^Порт не выбран$" << 0 << 0;
    QTest::newRow("open, no answer yet")
        << "choose" << S::Identifying << "^Порт .*/ttyTEST открыт, запрос идентификатора" << 0 << 0;
    QTest::newRow("identified") << "choose id" << S::Connected
                                << "^Устройство 0A1F на порту .*/ttyTEST, опрос уровней$" << 0 << 0;
    QTest::newRow("missing port") << "choose-missing" << S::OpenFailed
                                  << "^Порт не открыт: Порт .*/missing не найден\\.$" << 1 << 0;
    QTest::newRow("silent device keeps its identifier")
        << "choose id timeout" << S::Silent << "^Устройство 0A1F .* перестало отвечать" << 0 << 1;
    QTest::newRow("silent again and again")
        << "choose id timeout timeout timeout" << S::Silent << "перестало отвечать" << 0 << 3;
    QTest::newRow("answers again")
        << "choose id timeout id" << S::Connected << "опрос уровней" << 0 << 1;
    QTest::newRow("silent from the start")
        << "choose timeout timeout" << S::Identifying << "запрос идентификатора" << 0 << 2;
    QTest::newRow("closed by the operator is no time-out")
        << "choose id close" << S::Closed << "^Порт .*/ttyTEST закрыт$" << 0 << 0;
    QTest::newRow("rejected write is an error, not a time-out")
        << "choose id reject" << S::Identifying << "запрос идентификатора" << 1 << 0;
    QTest::newRow("rejected and identified again")
        << "choose id reject id" << S::Connected << "опрос уровней" << 1 << 0;
    QTest::newRow("cable pulled") << "choose id unplug" << S::Vanished
                                  << "^Порт .*/ttyTEST пропал .*ожидание" << 1 << 0;
    QTest::newRow("closed while waiting for the port")
        << "choose id unplug close" << S::Closed << "закрыт$" << 1 << 0;
    QTest::newRow("garbled answers are a time-out")
        << "choose id garbled" << S::Silent << "отвечает с искажениями" << 0 << 1;
    QTest::newRow("DSR dropped is an error of the line")
        << "choose id dsr-off" << S::Silent << "сигнал DSR снят" << 1 << 0;
    QTest::newRow("DSR off from the start")
        << "choose dsr-off dsr-off" << S::Identifying << "открыт, но сигнал DSR снят" << 2 << 0;
    // One full loss and two bare reasons make three errors: each on_loss() counts, whether or not
    // on_disconnect() follows it.
    QTest::newRow("server refused, and again")
        << "choose refused refused-again refused-again" << S::Vanished
        << "^Сервер .* отказал в соединении, новые попытки" << 3 << 0;
    QTest::newRow("server closed the connection")
        << "choose id server-closed" << S::Vanished
        << "^Сервер .* закрыл соединение, ожидание его возвращения" << 1 << 0;
    QTest::newRow("server does not take the connection")
        << "choose unreachable" << S::Vanished << "^Сервер .* не отвечает на соединение" << 1 << 0;
    QTest::newRow("a new port starts the counts again")
        << "choose id timeout reject close choose" << S::Identifying << "запрос идентификатора" << 0
        << 0;
}

void TestLinkStatus::shouldTellWhatTheLineDoes() {
    QFETCH(QString, steps);
    QFETCH(LinkStatus::State, state);
    QFETCH(QString, pattern);
    QFETCH(int, errors);
    QFETCH(int, timeouts);

    QSignalSpy changed(status_.get(), &LinkStatus::changed);
    run(steps);

    QCOMPARE(status_->state(), state);
    // The pattern may match anywhere in the text, so only rows with ^ or $ pin its start or end.
    QVERIFY2(status_->text().contains(QRegularExpression(pattern)), qPrintable(status_->text()));
    QCOMPARE(int(status_->errors()), errors);
    QCOMPARE(int(status_->timeouts()), timeouts);
    if (!steps.isEmpty()) {
        QVERIFY(!changed.isEmpty());
    }
    // The identifier is known in exactly these two states. After a rejected write, a vanished port
    // or a close it must be empty, even though an id came earlier in the row.
    QCOMPARE(status_->device_id().has_value(),
             state == LinkStatus::State::Connected || state == LinkStatus::State::Silent);
}

void TestLinkStatus::shouldCountHowLongTheDeviceIsSilent() {
    run(QStringLiteral("choose"));
    // Asked, not yet late.
    QVERIFY(!status_->text().contains(QStringLiteral("не отвечает")));
    // No step runs while this waits, so the text has to change through the passing of time alone.
    // The pattern leaves out 0 and asks for at least one full second.
    QTRY_VERIFY_WITH_TIMEOUT(
        status_->text().contains(QRegularExpression(QStringLiteral("не отвечает на запрос "
                                                                   "идентификатора [1-9]\\d* с$"))),
        5000);

    run(QStringLiteral("id timeout"));
    // A text that does not match gives an empty capture, which toInt() turns into 0, so the ">= 1"
    // checks below fail instead of passing by accident.
    const QRegularExpression silent_for(QStringLiteral("перестало отвечать \\(([0-9]+) с\\)"));
    QCOMPARE(silent_for.match(status_->text()).captured(1), QStringLiteral("0"));
    // Further time-outs of the same silence do not start the count again.
    QTRY_VERIFY_WITH_TIMEOUT(silent_for.match(status_->text()).captured(1).toInt() >= 1, 5000);
    // Had this time-out restarted the count, the text would be back at 0 seconds.
    run(QStringLiteral("timeout"));
    QVERIFY(silent_for.match(status_->text()).captured(1).toInt() >= 1);
}

void TestLinkStatus::shouldCountHowLongAVanishedPortIsAwayAndTakeItBack() {
    run(QStringLiteral("choose id unplug"));
    const QRegularExpression away(QStringLiteral("ожидание его возвращения: ([0-9]+) с$"));
    QVERIFY2(away.match(status_->text()).hasMatch(), qPrintable(status_->text()));
    QTRY_VERIFY_WITH_TIMEOUT(away.match(status_->text()).captured(1).toInt() >= 1, 5000);

    // The port returns: the manager opens it again by itself.
    QFile file(port_);
    // Puts back the file that "unplug" removed; without it open() would report a missing port.
    QVERIFY(file.open(QIODevice::WriteOnly));
    manager_->open(port_);
    QCOMPARE(status_->state(), LinkStatus::State::Identifying);
    // The loss still counts in the session the port came back to.
    QCOMPARE(int(status_->errors()), 1);
    run(QStringLiteral("id"));
    QCOMPARE(status_->state(), LinkStatus::State::Connected);
}

void TestLinkStatus::shouldShowTheManagersCountsWithItsOwn() {
    run(QStringLiteral("choose id timeout timeout reject"));
    // Set after the last step and with no event processed before the check, so counters_text()
    // must ask the manager at the moment it is called. The errors and time-outs in the same text
    // are the status's own: one reject, two time-outs.
    manager_->sent = 1234;
    manager_->received = 987;
    QCOMPARE(status_->counters_text(),
             QStringLiteral("Кадров отправлено: 1234, принято: 987, ошибок: 1, тайм-аутов: 2"));
}

// Runs on a QCoreApplication without a window system, so LinkStatus has to work without any GUI
// class. The moc file is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestLinkStatus)
#include "tst_link_status.moc"

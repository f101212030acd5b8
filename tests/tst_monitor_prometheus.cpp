/*
 * Runs the real promtool and Prometheus programs on the monitor's output and on the files in
 * ZENTAR_DEPLOY_DIR. Simulated devices feed a monitor process, whose metrics go either to
 * promtool's standard input or to a Prometheus server that scrapes them and is then queried over
 * HTTP. Programs that end by themselves go through run_tool(). add_simulator() keeps its devices
 * in sims_ and cleanup() drops them after each row, so a device pointer is good for one row only.
 * A test whose program is not found is skipped, not failed.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUrl>
#include <QtTest>
#include <memory>
#include <vector>

#include "simulator/device_simulator.h"
#include "tst_monitor_support.h"

using namespace monitor_test;

namespace {

using Levels = std::array<byte, ModuleCount>;

const char* const NotInstalled =
    "Prometheus is not installed (Debian package 'prometheus'; scripts/install-deps installs it)";

// The code stays -1 when the program did not start, ran out of time or crashed, so a check for 0
// covers those cases too. The output is filled only once the program has ended.
struct Run {
    int code = -1;
    QByteArray out;
};

// Waits in QSignalSpy::wait(), which runs the event loop, so other objects of this thread are
// still served while the program works; waitForFinished() would hold them up.
Run run_tool(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    // Errors land in the same text as normal output, so a failed check can show them.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run run;
    if (!process.waitForStarted(5000)) {
        return run;
    }
    process.write(input);
    // A program that reads its standard input to the end, as "promtool check metrics" does, would
    // wait for more if the channel stayed open.
    process.closeWriteChannel();
    QSignalSpy finished(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    // The state is asked first: had the program ended before the spy was connected, the wait would
    // sit out its 30 seconds for a signal already sent.
    if (process.state() != QProcess::NotRunning && !finished.wait(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // An exit code means something only after a normal exit; a crash is mapped to -1.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAll();
    return run;
}

}  // namespace

class TestMonitorPrometheus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void shouldPassPromtoolChecksOnShippedFiles();
    void shouldPassPromtoolCheckOnEndpointOutput();
    void shouldBeScrapedByPrometheus_data();
    void shouldBeScrapedByPrometheus();

private:
    // Returns null when the pseudo-terminal cannot be opened. Otherwise sims_ owns the device, and
    // the caller must not delete it.
    DeviceSimulator* add_simulator(const QString& link, const Levels& levels);

    QString prometheus_;
    QString promtool_;
    QTemporaryDir dir_;
    std::vector<std::unique_ptr<DeviceSimulator>> sims_;
};

void TestMonitorPrometheus::initTestCase() {
    // QSignalSpy can record the second argument of QProcess::finished only if its type is
    // registered.
    qRegisterMetaType<QProcess::ExitStatus>();
    QVERIFY(dir_.isValid());
    // A program that is not found leaves an empty path. Nothing is skipped here, so that a missing
    // promtool does not stop the tests that need only Prometheus, and the other way round.
    prometheus_ = QStandardPaths::findExecutable(QStringLiteral("prometheus"));
    promtool_ = QStandardPaths::findExecutable(QStringLiteral("promtool"));
}

void TestMonitorPrometheus::cleanup() {
    // Both rows of the scrape test ask for "tty-a" and "tty-b" in the same dir_, so the devices of
    // one row must be gone before the next begins.
    sims_.clear();
}

DeviceSimulator* TestMonitorPrometheus::add_simulator(const QString& link, const Levels& levels) {
    auto sim = std::make_unique<DeviceSimulator>();
    sim->set_paced(false);
    sim->set_levels(levels);
    if (!sim->start_pty(dir_.filePath(link))) {
        qWarning("%s", qPrintable(sim->error_string()));
        return nullptr;
    }
    // The vector may move its pointers as it grows, but the devices stay where they are, so
    // addresses returned earlier remain good.
    sims_.push_back(std::move(sim));
    return sims_.back().get();
}

void TestMonitorPrometheus::shouldPassPromtoolChecksOnShippedFiles() {
    if (promtool_.isEmpty()) {
        QSKIP(NotInstalled);
    }
    const QString deploy = QStringLiteral(ZENTAR_DEPLOY_DIR);
    const Run rules = run_tool(promtool_, {"check", "rules", deploy + "/zentar4-alerts.yml"});
    QVERIFY2(rules.code == 0, rules.out.constData());
    // The number is part of the check: adding or removing a shipped rule means changing it here.
    QVERIFY2(rules.out.contains("SUCCESS: 4 rules found"), rules.out.constData());
    const Run config = run_tool(promtool_, {"check", "config", deploy + "/prometheus.yml"});
    QVERIFY2(config.code == 0, config.out.constData());
}

void TestMonitorPrometheus::shouldPassPromtoolCheckOnEndpointOutput() {
    if (promtool_.isEmpty()) {
        QSKIP(NotInstalled);
    }
    // The configuration below also names a port that no simulator opens, so the text that is
    // checked covers a connected device and an absent one.
    DeviceSimulator* sim =
        add_simulator("tty-lint", {4, 3, 2, 1, 0, 4, 3, 2, 1, 0, 4, 3, 2, 1, 0, 4});
    QVERIFY(sim);
    MonitorProcess monitor;
    QVERIFY(monitor.start(QStringLiteral("[device/lint]\nPort=%1\n[device/absent]\nPort=%2\n")
                              .arg(sim->port_name(), dir_.filePath("tty-none"))));
    QByteArray m;
    // The comma expression stores each answer in m before looking at it, so promtool gets the very
    // text in which the device was connected.
    QTRY_COMPARE_WITH_TIMEOUT(
        (m = monitor.metrics(), sample(m, "zentar_device_connected{device=\"lint\"}")), 1.0, 10000);
    const Run lint = run_tool(promtool_, {"check", "metrics"}, m);
    // Any output at all fails the test, so a mere remark on naming or help texts counts as well.
    QVERIFY2(lint.code == 0 && lint.out.isEmpty(), lint.out.constData());
}

void TestMonitorPrometheus::shouldBeScrapedByPrometheus_data() {
    QTest::addColumn<bool>("secure");
    QTest::newRow("plain HTTP") << false;
    QTest::newRow("TLS and a password") << true;
}

void TestMonitorPrometheus::shouldBeScrapedByPrometheus() {
    QFETCH(bool, secure);
    if (prometheus_.isEmpty()) {
        QSKIP(NotInstalled);
    }
    // Each run has its own storage: Prometheus must not find the last one's.
    QTemporaryDir run_dir;
    QVERIFY(run_dir.isValid());
    QStringList web_config;
    QString scrape_security;
    // Without security both strings stay empty: the monitor gets no extra arguments and %3 in the
    // scrape configuration becomes nothing.
    if (secure) {
        const QString htpasswd = QStandardPaths::findExecutable(QStringLiteral("htpasswd"));
        if (htpasswd.isEmpty()) {
            QSKIP(
                "htpasswd is not installed (Debian package 'apache2-utils'; "
                "scripts/install-deps installs it)");
        }
        const QString error = make_certificates(run_dir.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The web configuration takes a bcrypt hash, not the password. The output is "prometheus:"
        // and the hash; below, the first 11 characters and the line end are cut off, which leaves
        // the hash alone.
        const Run hash = run_tool(htpasswd, {"-nbBC", "10", "prometheus", "scrape it"});
        QVERIFY2(hash.code == 0 && hash.out.startsWith("prometheus:$2y$"), hash.out.constData());
        QFile web(run_dir.filePath("web.yml"));
        QVERIFY(web.open(QIODevice::WriteOnly));
        web.write(
            "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n"
            "basic_auth_users:\n  prometheus: " +
            hash.out.trimmed().mid(int(strlen("prometheus:"))) + "\n");
        web.close();
        web_config = QStringList{"--web-config", web.fileName()};
        // The password must be the one hashed above. The indentation matters: four spaces make
        // these keys part of the one scrape job.
        scrape_security = QStringLiteral(
                              "    scheme: https\n"
                              "    tls_config:\n"
                              "      ca_file: %1\n"
                              "    basic_auth:\n"
                              "      username: prometheus\n"
                              "      password: scrape it\n")
                              .arg(run_dir.filePath("ca.pem"));
    }
    DeviceSimulator* a = add_simulator("tty-a", {4, 3, 2, 0, 1, 4, 3, 2, 1, 1, 4, 3, 2, 1, 0, 4});
    DeviceSimulator* b = add_simulator("tty-b", {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4});
    QVERIFY(a && b);
    // As the devices send them: modules that are not installed report 0.
    const Levels levels_a = a->levels();
    const Levels levels_b = b->levels();
    // These two hold the cases the test needs. The first device was given 0 for module 3 and holds
    // it; the second was given 2 for module 5 and yet holds 0.
    QCOMPARE(levels_a[3], byte(0));
    QCOMPARE(levels_b[5], byte(0));
    MonitorProcess monitor;
    QVERIFY(monitor.start(QStringLiteral("[device/head-a]\nPort=%1\n[device/head-b]\nPort=%2\n")
                              .arg(a->port_name(), b->port_name()),
                          web_config));

    const int web_port = free_port();
    QVERIFY(web_port > 0);
    const QString config_path = run_dir.filePath("prometheus.yml");
    QFile config(config_path);
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The job name comes back as the job label in the query below. Prometheus would by default
    // scrape once a minute, too slow for the time limits here.
    config.write(QStringLiteral("global:\n"
                                "  scrape_interval: 1s\n"
                                "  evaluation_interval: 1s\n"
                                "rule_files:\n"
                                "  - %1/zentar4-alerts.yml\n"
                                "scrape_configs:\n"
                                "  - job_name: zentar4\n"
                                "    static_configs:\n"
                                "      - targets: [\"127.0.0.1:%2\"]\n"
                                "%3")
                     .arg(QLatin1String(ZENTAR_DEPLOY_DIR))
                     .arg(monitor.port())
                     .arg(scrape_security)
                     .toUtf8());
    // Closing writes out what is still buffered, before Prometheus reads the file.
    config.close();

    QProcess prometheus;
    prometheus.setProcessChannelMode(QProcess::MergedChannels);
    prometheus.start(
        prometheus_,
        {"--config.file=" + config_path, "--storage.tsdb.path=" + run_dir.filePath("data"),
         QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(web_port)});
    QVERIFY2(prometheus.waitForStarted(10000), qPrintable(prometheus.errorString()));
    // A failed check returns from the function at once, and this guard runs then too. It comes
    // before the destructors of the process and of run_dir, so the storage is not removed under a
    // running server.
    const auto stop_prometheus = qScopeGuard([&prometheus] {
        prometheus.terminate();
        QSignalSpy finished(&prometheus, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
        if (prometheus.state() != QProcess::NotRunning && !finished.wait(15000)) {
            prometheus.kill();
            prometheus.waitForFinished(5000);
        }
    });

    // Every module of both devices, as Prometheus stored them.
    const QByteArray query =
        "/api/v1/query?query=" + QUrl::toPercentEncoding("zentar_module_level{job=\"zentar4\"}");
    QHash<QString, int> stored;
    QByteArray last_answer;
    const auto all_stored = [&]() {
        const HttpReply reply = http(web_port, "GET", query);
        last_answer = reply.headers + "\n" + reply.body.left(500);
        if (reply.status != 200) {
            return false;
        }
        // Series of an earlier answer must not make up for ones missing in this one.
        stored.clear();
        const QJsonArray result =
            QJsonDocument::fromJson(reply.body).object()["data"].toObject()["result"].toArray();
        for (const QJsonValue& series : result) {
            const QJsonObject labels = series.toObject()["metric"].toObject();
            const QString key = labels["device"].toString() + '/' + labels["module"].toString();
            // Prometheus gives a value as a pair of time and text, such as [1700000000, "4"],
            // hence element 1 and the conversion from a string.
            stored.insert(key, series.toObject()["value"].toArray()[1].toString().toInt());
        }
        for (int m = 0; m < ModuleCount; ++m) {
            // The default of -1 keeps a missing series apart from a module at level 0.
            if (stored.value(QStringLiteral("head-a/%1").arg(m), -1) != levels_a[size_t(m)] ||
                stored.value(QStringLiteral("head-b/%1").arg(m), -1) != levels_b[size_t(m)]) {
                return false;
            }
        }
        // All expected series are there by now; the size shows that there are no others.
        return stored.size() == 2 * ModuleCount;
    };
    // The first scrapes may come before the devices answered; then the
    // injected levels must arrive.
    QTRY_VERIFY2_WITH_TIMEOUT(all_stored(), last_answer.constData(), 60000);
    // The shipped alert rules are loaded and evaluated against these series.
    const HttpReply rules = http(web_port, "GET", "/api/v1/rules");
    QCOMPARE(rules.status, 200);
    QVERIFY(rules.body.contains("\"name\":\"ZentarModuleInError\""));
    QVERIFY(rules.body.contains("\"name\":\"ZentarDeviceNotAnswering\""));
    QVERIFY(rules.body.contains("\"name\":\"ZentarDeviceConfigChanged\""));
    // Module 3 of head-a is installed, diagnosed and at 0: its alert is pending.
    const QByteArray alerts_query =
        "/api/v1/query?query=" +
        QUrl::toPercentEncoding("ALERTS{alertname=\"ZentarModuleInError\"}");
    QByteArray alerts;
    QTRY_VERIFY_WITH_TIMEOUT((alerts = http(web_port, "GET", alerts_query).body,
                              alerts.contains("\"device\":\"head-a\"")),
                             30000);
    // The second device has a module at 0 as well, number 5, but no alert may come of it. The
    // answer looked at is the one that already holds the first device's alert.
    QVERIFY(!alerts.contains("\"device\":\"head-b\""));
}

QTEST_GUILESS_MAIN(TestMonitorPrometheus)
#include "tst_monitor_prometheus.moc"

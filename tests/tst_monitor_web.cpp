/*
 * Runs the monitor with different web configurations and checks, with curl as the client, who is
 * let in over TLS, how failed logins are logged and slowed, how a replaced certificate is taken
 * up, and which configurations are refused at start. initTestCase() makes the certificates and the
 * password hash that the tests build on. The admission and login tests share running monitors
 * through monitor_for(), so the login test finds one that may have answered earlier rows. The
 * other two start their own, because they replace its certificate or expect it to exit.
 */
#include <QStandardPaths>
#include <QtTest>
#include <map>
#include <memory>

#include "tst_monitor_support.h"

using namespace monitor_test;

namespace {

// The port does not exist, so the monitor runs without hardware and reports device "a" as not
// connected.
const char* const NoDevice = "[device/a]\nPort=/dev/zentar4-test-no-such-port\n";

struct Curl {
    // Stays -1 when curl had to be killed.
    int exit = -1;
    int status = 0;  // 0: no HTTP answer
    QByteArray headers;
    QByteArray body;
    QByteArray trace;  // curl's -v account, for the certificate it saw
};

// One request by curl, run in dir (where the certificates are).
Curl curl(const QString& dir, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(
        QStringLiteral("curl"),
        QStringList{"-sS", "-v", "--max-time", "15", "-D", "-", "-o", "body.out"} + arguments);
    Curl result;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exit = process.exitCode();
    result.headers = process.readAllStandardOutput();
    result.trace = process.readAllStandardError();
    if (result.headers.startsWith("HTTP/")) {
        // The code follows the first space, whatever the version's length: "HTTP/1.1 401" and
        // "HTTP/2 401" both give 401.
        result.status = result.headers.mid(result.headers.indexOf(' ') + 1, 3).toInt();
    }
    QFile body(dir + "/body.out");
    if (body.open(QIODevice::ReadOnly)) {
        result.body = body.readAll();
    }
    // Removed so that a later request without a body does not pick up this one.
    body.remove();
    return result;
}

bool write_file(const QString& path, const QByteArray& text) {
    // Replaced whole, as a renewal tool does, so that no reader sees half.
    QFile file(path + ".new");
    // write() may just fill a buffer, so flush() is what shows a full disk. The file is closed
    // before the rename, which on POSIX replaces the target in one step because both names lie in
    // the same directory.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush() &&
           (file.close(), ::rename(qPrintable(path + ".new"), qPrintable(path)) == 0);
}

}  // namespace

class TestMonitorWeb : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void shouldAdmitOnlyTheRightClients_data();
    void shouldAdmitOnlyTheRightClients();
    void shouldLogFailedLoginsWithoutPasswordsAndSlowThemDown();
    void shouldUseARenewedCertificateWithoutRestart();
    void shouldRefuseABadWebConfigurationAtStart_data();
    void shouldRefuseABadWebConfigurationAtStart();

private:
    MonitorProcess* monitor_for(const QString& setup);
    QString url(const MonitorProcess& monitor) const {
        return QStringLiteral("https://127.0.0.1:%1/metrics").arg(monitor.port());
    }

    QTemporaryDir dir_;
    // The bcrypt hash of alice's password, without the user name.
    QString hash_;
    // Keyed by the setup name in the data rows.
    std::map<QString, std::unique_ptr<MonitorProcess>> monitors_;
};

void TestMonitorWeb::initTestCase() {
    if (QStandardPaths::findExecutable("curl").isEmpty() ||
        QStandardPaths::findExecutable("htpasswd").isEmpty()) {
        // A skip in initTestCase() skips the whole class, not just this function.
        QSKIP(
            "curl and htpasswd are needed (Debian packages 'curl' and 'apache2-utils'; "
            "scripts/install-deps installs them)");
    }
    QVERIFY(dir_.isValid());
    const QString error = make_certificates(dir_.path());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QProcess htpasswd;
    // -n prints the entry instead of writing a file, -b takes the password from the command line,
    // -B selects bcrypt and -C sets its cost, the 10 seen again in the "$2y$10$" checked below.
    htpasswd.start("htpasswd", {"-nbBC", "10", "alice", "right horse"});
    QVERIFY(htpasswd.waitForFinished(30000));
    const QByteArray line = htpasswd.readAllStandardOutput().trimmed();
    QVERIFY2(line.startsWith("alice:$2y$10$"), line.constData());
    // "alice:" has 6 characters; the hash starts after it.
    hash_ = QString::fromLatin1(line.mid(6));
}

void TestMonitorWeb::cleanupTestCase() {
    // Destroying a MonitorProcess stops its child, so the shared monitors end here.
    monitors_.clear();
}

// One monitor per web configuration, started the first time a row needs it.
MonitorProcess* TestMonitorWeb::monitor_for(const QString& setup) {
    // Creates an empty entry for a new setup; being a reference, it lets the assignment further
    // down fill the map itself.
    auto& monitor = monitors_[setup];
    if (monitor) {
        return monitor.get();
    }
    // Ends inside the tls_server_config block, so the client certificate settings, indented by two
    // spaces, continue that block, while basic_auth_users starts a new one at the margin.
    const QString tls = QStringLiteral(
                            "tls_server_config:\n  cert_file: %1/server.pem\n"
                            "  key_file: %1/server.key\n")
                            .arg(dir_.path());
    QString yaml;
    if (setup == "passwords") {
        yaml = tls + "basic_auth_users:\n  alice: " + hash_ +
               "\nhttp_server_config:\n  headers:\n    X-Frame-Options: deny\n";
    } else if (setup == "client certificate required") {
        yaml = tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " +
               dir_.filePath("ca.pem") + "\n";
    } else if (setup == "client certificate if given") {
        yaml = tls + "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: " +
               dir_.filePath("ca.pem") + "\n";
    }
    monitor = std::make_unique<MonitorProcess>();
    const QString file = monitor->dir() + "/web.yml";
    if (!write_file(file, yaml.toUtf8()) || !monitor->start(NoDevice, {"--web-config", file})) {
        // The monitor's own words are the best hint why it did not start; the caller sees just the
        // null pointer.
        qWarning("%s", monitor->log().constData());
        return nullptr;
    }
    return monitor.get();
}

void TestMonitorWeb::shouldAdmitOnlyTheRightClients_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("arguments");  // besides the URL
    QTest::addColumn<int>("status");             // 0: no HTTP answer at all

    // The relative names work because curl runs in the directory of the certificates.
    const QStringList ca{"--cacert", "ca.pem"};
    const QStringList client{"--cert", "client.pem", "--key", "client.key"};
    const QStringList stranger{"--cert", "other-client.pem", "--key", "other-client.key"};
    // "--http-only" is no curl option but a mark for the test, which takes it out and changes the
    // URL's scheme.
    QTest::newRow("plain HTTP to the TLS port") << "passwords" << QStringList{"--http-only"} << 0;
    QTest::newRow("server not trusted")
        << "passwords" << QStringList{"--cacert", "other-ca.pem", "-u", "alice:right horse"} << 0;
    // A missing or wrong password is refused in HTTP with 401, after the TLS handshake. A
    // certificate that is not accepted, on either side, ends the connection before any HTTP answer
    // and so expects 0.
    QTest::newRow("no password") << "passwords" << ca << 401;
    QTest::newRow("unknown user") << "passwords" << ca + QStringList{"-u", "bob:right horse"}
                                  << 401;
    QTest::newRow("wrong password")
        << "passwords" << ca + QStringList{"-u", "alice:wrong horse"} << 401;
    QTest::newRow("right password")
        << "passwords" << ca + QStringList{"-u", "alice:right horse"} << 200;
    QTest::newRow("right password, only TLS 1.2")
        << "passwords" << ca + QStringList{"--tls-max", "1.2", "-u", "alice:right horse"} << 200;
    QTest::newRow("required, none given") << "client certificate required" << ca << 0;
    QTest::newRow("required, from the CA") << "client certificate required" << ca + client << 200;
    QTest::newRow("required, from another CA")
        << "client certificate required" << ca + stranger << 0;
    QTest::newRow("if given, none given") << "client certificate if given" << ca << 200;
    QTest::newRow("if given, from the CA") << "client certificate if given" << ca + client << 200;
    // "If given" makes the certificate optional, not its check: one from another CA is refused
    // although none at all would do.
    QTest::newRow("if given, from another CA")
        << "client certificate if given" << ca + stranger << 0;
}

void TestMonitorWeb::shouldAdmitOnlyTheRightClients() {
    QFETCH(QString, setup);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    MonitorProcess* monitor = monitor_for(setup);
    QVERIFY(monitor);
    QString target = url(*monitor);
    // removeAll() returns how many it removed, so this both tests for the mark and keeps it from
    // curl.
    if (arguments.removeAll("--http-only") > 0) {
        target.replace("https://", "http://");
    }
    const Curl answer = curl(dir_.path(), arguments + QStringList{target});
    QVERIFY2(answer.status == status,
             qPrintable(QStringLiteral("status %1, curl exit %2\n%3")
                            .arg(answer.status)
                            .arg(answer.exit)
                            .arg(QString::fromUtf8(answer.trace.right(1500)))));
    if (status == 200) {
        // The value 0 is right for the port that does not exist; the line proves that real metrics
        // came back.
        QVERIFY(answer.body.contains("zentar_device_connected{device=\"a\"} 0"));
    }
    if (status == 401) {
        QVERIFY(answer.headers.contains("WWW-Authenticate: Basic realm=\"zentar4-monitor\""));
        // A refusal must not give away metrics in its body.
        QVERIFY(!answer.body.contains("zentar_"));
    }
    // The configured header comes with every answer, refusals too.
    if (setup == "passwords" && status != 0) {
        QVERIFY2(answer.headers.contains("X-Frame-Options: deny"), answer.headers.constData());
    }
    // Later rows use the same monitor, so a refused client must not bring it down.
    QVERIFY(monitor->running());
}

void TestMonitorWeb::shouldLogFailedLoginsWithoutPasswordsAndSlowThemDown() {
    MonitorProcess* monitor = monitor_for("passwords");
    QVERIFY(monitor);
    // Ends with -u, so the next argument added is the user and password.
    const QStringList ca{"--cacert", "ca.pem", "-u"};
    QElapsedTimer clock;
    QList<qint64> times;
    // The count expected below runs across user names: alice 1, alice 2, mallory 3, alice 4. It
    // has to start from nothing here; when the admission rows ran before, their last login on this
    // monitor was a right one.
    for (const char* guess :
         {"alice:guess one", "alice:guess two", "mallory:guess three", "alice:guess four"}) {
        clock.start();
        QCOMPARE(curl(dir_.path(), ca + QStringList{guess, url(*monitor)}).status, 401);
        times << clock.elapsed();
    }
    // The fourth failure in a row is held back at least half a second; a
    // lower bound: the delay is there, however fast the machine.
    QVERIFY2(times[3] >= 500, qPrintable(QString::number(times[3])));
    // A right password is still accepted straight after the failures.
    QCOMPARE(curl(dir_.path(), ca + QStringList{"alice:right horse", url(*monitor)}).status, 200);

    // The log comes through a pipe: wait for the last line.
    QTRY_VERIFY(monitor->log().contains("as 'alice' (4 in a row)\n"));
    const QByteArray log = monitor->log();
    QVERIFY2(log.contains("warning: failed login from 127.0.0.1 as 'alice'\n"), log.constData());
    QVERIFY(log.contains("warning: failed login from 127.0.0.1 as 'mallory' (3 in a row)\n"));
    // Each guess contains "guess" and the other passwords "horse", while no user name has either,
    // so these two words stand for all passwords sent. The log also covers the earlier rows on
    // this monitor.
    QVERIFY(!log.contains("guess"));
    QVERIFY(!log.contains("horse"));
}

void TestMonitorWeb::shouldUseARenewedCertificateWithoutRestart() {
    MonitorProcess monitor;
    const QString web = monitor.dir() + "/web.yml";
    // A copy, so that replacing it leaves the server.pem used by the shared monitors alone.
    const QString certificate = dir_.filePath("renewed.pem");
    QVERIFY(QFile::copy(dir_.filePath("server.pem"), certificate));
    QVERIFY(write_file(web, QStringLiteral("tls_server_config:\n  cert_file: %1\n"
                                           "  key_file: %2/server.key\n")
                                .arg(certificate, dir_.path())
                                .toUtf8()));
    QVERIFY(monitor.start(NoDevice, {"--web-config", web}));
    const QStringList ca{"--cacert", "ca.pem"};
    // Makes a new connection at each call and tells by the subject in curl's trace which
    // certificate was served; the first one has another organisation. "none" covers every failed
    // request. QCOMPARE compares such C strings by content, not by address.
    const auto issued_to = [&] {
        const Curl answer = curl(dir_.path(), ca + QStringList{url(monitor)});
        return answer.status == 200 && answer.trace.contains("subject: O=renewed") ? "renewed"
               : answer.status == 200                                              ? "first"
                                                                                   : "none";
    };
    QCOMPARE(issued_to(), "first");

    // Renewed with the same key, as certificate tools do by default.
    QTemporaryDir renewal;
    QVERIFY(renewal.isValid());
    for (const char* file : {"ca.pem", "ca.key", "server.key", "server.ext"}) {
        QVERIFY(QFile::copy(dir_.filePath(file), renewal.filePath(file)));
    }
    QProcess openssl;
    openssl.setWorkingDirectory(renewal.path());
    openssl.start("openssl", {"req", "-new", "-key", "server.key", "-subj",
                              "/O=renewed/CN=127.0.0.1", "-out", "server.csr"});
    QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
    openssl.start("openssl", {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey",
                              "ca.key", "-CAcreateserial", "-out", "server.pem", "-days", "2",
                              "-extfile", "server.ext"});
    QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
    QFile renewed(renewal.filePath("server.pem"));
    QVERIFY(renewed.open(QIODevice::ReadOnly));
    QVERIFY(write_file(certificate, renewed.readAll()));
    // Each try is a fresh request, since a connection made earlier would say nothing about the
    // certificate in use now.
    QTRY_COMPARE_WITH_TIMEOUT(issued_to(), "renewed", 10000);
    QTRY_VERIFY(monitor.log().contains("web configuration " + web.toUtf8() + " reloaded"));

    // A broken replacement is told once, and the last good one goes on.
    QVERIFY(write_file(certificate, "-----BEGIN CERTIFICATE-----\ngarbage\n"));
    const QByteArray kept = "the last good web configuration stays in force";
    // The comma makes a request at each try, drops its result and then looks at the log.
    QTRY_VERIFY_WITH_TIMEOUT((issued_to(), monitor.log().contains(kept)), 10000);
    // Five requests over about 2.5 seconds give the monitor time to repeat its complaint, which
    // the count of 1 below rules out, and show that it goes on serving.
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(issued_to(), "renewed");
        QTest::qWait(500);
    }
    QCOMPARE(monitor.log().count(kept), 1);
    QVERIFY(monitor.log().contains("tls_server_config.cert_file: " + certificate.toUtf8() +
                                   ": no certificate"));
    // SIGTERM has to lead to a normal exit with code 0, even with the broken file in place.
    QCOMPARE(monitor.stop(), 0);
}

void TestMonitorWeb::shouldRefuseABadWebConfigurationAtStart_data() {
    QTest::addColumn<QString>("yaml");
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown key") << "basic_auth:\n  alice: x\n"
                                 << "basic_auth: unknown key";
    QTest::newRow("password in the clear") << "basic_auth_users:\n  alice: right horse\n"
                                           << "basic_auth_users.alice: not a bcrypt hash";
    // Both files are valid by themselves; just the pair is wrong. DIR stands for the certificates'
    // directory and is filled in by the test, in the error text too.
    QTest::newRow("key of another certificate")
        << "tls_server_config:\n  cert_file: DIR/server.pem\n  key_file: DIR/client.key\n"
        << "tls_server_config.key_file: DIR/client.key does not match";
}

void TestMonitorWeb::shouldRefuseABadWebConfigurationAtStart() {
    QFETCH(QString, yaml);
    QFETCH(QString, error);
    yaml.replace("DIR", dir_.path());
    error.replace("DIR", dir_.path());
    MonitorProcess monitor;
    const QString web = monitor.dir() + "/web.yml";
    QVERIFY(write_file(web, yaml.toUtf8()));
    // start() fails because the monitor exits without announcing an address.
    QVERIFY(!monitor.start(NoDevice, {"--web-config", web}));
    QTRY_VERIFY(!monitor.running());
    const QByteArray log = monitor.log();
    // The message names the program, the file and the key at fault, in this order.
    QVERIFY2(log.contains("zentar4-monitor: " + web.toUtf8() + ": " + error.toUtf8()),
             log.constData());
    QCOMPARE(monitor.exit_code(), 2);
}

// Uses a QCoreApplication, which is enough for processes and events and needs no display.
QTEST_GUILESS_MAIN(TestMonitorWeb)
#include "tst_monitor_web.moc"

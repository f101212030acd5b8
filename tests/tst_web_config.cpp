/*
 * Checks how a YAML web configuration is loaded and reloaded, and how Basic authentication judges
 * a request. The test class shares a temporary directory with certificates and keys, and one
 * bcrypt hash made at run time. QtTest runs initTestCase before the data functions, so the rows
 * may already use both. The configuration tests write small YAML files into a temporary directory
 * and pass their paths to load_web_config or WebConfigSource; the password tests hand the hash
 * straight to BasicAuth and look at the verdict and the logged lines.
 */
#include <crypt.h>

#include <QtTest>
#include <chrono>
#include <thread>

#include "monitor/basic_auth.h"
#include "monitor/web_config.h"
#include "tst_monitor_support.h"

namespace {

// A bcrypt hash at the lowest cost, so that the table runs quickly.
std::string bcrypt(const char* password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    // With no random bytes passed in, the library draws the salt from the system, so the hash
    // differs from run to run and a test has to compare with hash_, not with a literal. A null
    // result means no setting could be made.
    if (crypt_gensalt_rn("$2y$", 4, nullptr, 0, setting, sizeof setting) == nullptr) {
        return {};
    }
    const char* hash = crypt_r(password, setting, &data);
    // Failure shows either as null or as a string beginning with '*'; both become an empty string,
    // which initTestCase refuses. The result lies inside data, so it is copied into a std::string
    // before that local goes away.
    return hash != nullptr && hash[0] != '*' ? hash : std::string();
}

// Builds the value of an Authorization header; basic("alice"), for instance, gives "Basic
// YWxpY2U=".
std::string basic(const QByteArray& user_and_password) {
    return "Basic " + user_and_password.toBase64().toStdString();
}

}  // namespace

class TestWebConfig : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void shouldRejectBadConfiguration_data();
    void shouldRejectBadConfiguration();
    void shouldLoadEverySetting();
    void shouldReloadChangesAndKeepTheLastGoodOne();
    void shouldLoadTheShippedExample();

    void shouldCheckPasswords_data();
    void shouldCheckPasswords();
    void shouldSlowDownFailuresFromOneAddressWithoutLockingOut();

private:
    QString write(const QString& name, const QByteArray& text);
    QString path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    std::string hash_;
};

void TestWebConfig::initTestCase() {
    QVERIFY(dir_.isValid());
    const QString error = monitor_test::make_certificates(dir_.path());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The password holds a colon and a space on purpose: "alice:pa:ss word" is only understood if
    // the user name ends at the first colon and the rest is kept whole.
    hash_ = bcrypt("pa:ss word");
    QVERIFY(!hash_.empty());
}

// Returns the full path, or an empty string if the file cannot be opened or the write falls short.
// Opening for writing truncates, so writing a name again replaces its text, which the reload test
// depends on.
QString TestWebConfig::write(const QString& name, const QByteArray& text) {
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        return {};
    }
    return file.fileName();
}

void TestWebConfig::shouldRejectBadConfiguration_data() {
    QTest::addColumn<QByteArray>("yaml");
    QTest::addColumn<QString>("error");  // after "FILE: "

    // A valid section that ends in a line break, so a row can append one more key at the same
    // two-space indentation and have just that key to blame.
    const QByteArray tls = "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n";
    QTest::newRow("unknown key") << QByteArray("tls_config: {}\n") << "tls_config: unknown key";
    QTest::newRow("not a mapping") << QByteArray("- a\n- b\n") << "must be a mapping of settings";
    QTest::newRow("no key file") << QByteArray("tls_server_config:\n  cert_file: server.pem\n")
                                 << "tls_server_config: needs both cert_file and key_file";
    QTest::newRow("missing certificate")
        << QByteArray("tls_server_config:\n  cert_file: gone.pem\n  key_file: server.key\n")
        << "tls_server_config.cert_file: cannot read " + path("gone.pem") +
               ": No such file or directory";
    QTest::newRow("key given as certificate")
        << QByteArray("tls_server_config:\n  cert_file: server.key\n  key_file: server.key\n")
        << "tls_server_config.cert_file: " + path("server.key") + ": no certificate";
    QTest::newRow("certificate given as key")
        << QByteArray("tls_server_config:\n  cert_file: server.pem\n  key_file: server.pem\n")
        << "tls_server_config.key_file: " + path("server.pem") + ": no unencrypted private key";
    QTest::newRow("key of another certificate")
        << QByteArray("tls_server_config:\n  cert_file: server.pem\n  key_file: client.key\n")
        << "tls_server_config.key_file: " + path("client.key") +
               " does not match the certificate in " + path("server.pem");
    QTest::newRow("unknown client auth") << tls + "  client_auth_type: RequireAnyClientCert\n"
                                         << "tls_server_config.client_auth_type: "
                                            "'RequireAnyClientCert' is not NoClientCert";
    QTest::newRow("verifying without CA")
        << tls + "  client_auth_type: RequireAndVerifyClientCert\n"
        << "tls_server_config.client_ca_file: is needed";
    QTest::newRow("CA without verifying") << tls + "  client_ca_file: ca.pem\n"
                                          << "tls_server_config.client_ca_file: is set but";
    QTest::newRow("CA file without certificates")
        << tls + "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: server.key\n"
        << "tls_server_config.client_ca_file: " + path("server.key") + ": no certificate";
    QTest::newRow("old TLS") << tls + "  min_version: TLS11\n"
                             << "tls_server_config.min_version: 'TLS11' is not TLS12 or TLS13";
    QTest::newRow("versions crossed") << tls + "  min_version: TLS13\n  max_version: TLS12\n"
                                      << "tls_server_config.max_version: is below min_version";
    QTest::newRow("cipher suites") << tls + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n"
                                   << "tls_server_config.cipher_suites: not supported";
    QTest::newRow("unknown TLS key") << tls + "  cert_path: x\n"
                                     << "tls_server_config.cert_path: unknown key";
    QTest::newRow("password in the clear") << QByteArray("basic_auth_users:\n  alice: secret\n")
                                           << "basic_auth_users.alice: not a bcrypt hash";
    // The text has the outline of a bcrypt hash, but bcrypt costs end at 31, so 99 has to be
    // refused although the prefix looks right.
    QTest::newRow("bcrypt of an impossible cost")
        << QByteArray(
               "basic_auth_users:\n  alice: "
               "$2y$99$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui\n")
        << "basic_auth_users.alice: not a bcrypt hash";
    // Basic credentials are split at the first colon, so user "a:b" would arrive as user "a" and
    // could not log in. The hash is a real one, which leaves the name as the only reason to
    // refuse.
    QTest::newRow("colon in a user name")
        << QByteArray("basic_auth_users:\n  'a:b': ") + QByteArray::fromStdString(hash_) + "\n"
        << "basic_auth_users.a:b: a user name needs";
    QTest::newRow("header that frames the answer")
        << QByteArray("http_server_config:\n  headers:\n    Content-Length: '0'\n")
        << "http_server_config.headers.Content-Length: cannot be set";
    // C++ turns the doubled backslashes into single ones, and YAML then expands \r\n inside the
    // double quotes into a real line break. Sent as it is, the value would start a second header,
    // "X: y".
    QTest::newRow("header with a line break")
        << QByteArray("http_server_config:\n  headers:\n    X-Frame-Options: \"deny\\r\\nX: y\"\n")
        << "http_server_config.headers.X-Frame-Options: a header value cannot hold control";
    QTest::newRow("unknown HTTP key") << QByteArray("http_server_config:\n  timeout: 5\n")
                                      << "http_server_config.timeout: unknown key";
}

void TestWebConfig::shouldRejectBadConfiguration() {
    QFETCH(QByteArray, yaml);
    QFETCH(QString, error);
    const QString file = write("bad.yml", yaml);
    WebConfig config;
    std::string message;
    QVERIFY(!load_web_config(file.toStdString(), &config, &message));
    // Only the beginning is compared, so a row may stop in the middle of a long message. Names
    // given relative in the YAML come back with the directory in front, which is why rows build
    // them with path().
    QVERIFY2(QString::fromStdString(message).startsWith(file + ": " + error), message.c_str());
}

void TestWebConfig::shouldLoadEverySetting() {
    // The certificate and the CA are named relative to the configuration while the key has its
    // full path, so one load covers both ways of naming a file.
    const QString file = write("good.yml",
                               "tls_server_config:\n"
                               "  cert_file: server.pem\n"
                               "  key_file: " +
                                   path("server.key").toUtf8() +
                                   "\n"
                                   "  client_auth_type: RequireAndVerifyClientCert\n"
                                   "  client_ca_file: ca.pem\n"
                                   "  min_version: TLS13\n"
                                   "basic_auth_users:\n"
                                   "  alice: " +
                                   QByteArray::fromStdString(hash_) +
                                   "\n"
                                   "http_server_config:\n"
                                   "  http2: true\n"
                                   "  headers:\n"
                                   "    X-Frame-Options: deny\n");
    WebConfig config;
    std::string error;
    QVERIFY2(load_web_config(file.toStdString(), &config, &error), error.c_str());
    QVERIFY(config.tls);
    QCOMPARE(config.tls->client_auth, ClientAuth::RequireAndVerifyClientCert);
    QCOMPARE(config.tls->min_version, TLS1_3_VERSION);
    QVERIFY(config.tls->client_cas != nullptr);
    QCOMPARE(sk_X509_NAME_num(config.tls->client_ca_names), 1);
    QCOMPARE(config.users.at("alice"), hash_);
    QCOMPARE(config.headers.size(), size_t(1));
    QCOMPARE(config.headers[0].second, std::string("deny"));
    // Relative names are found beside the configuration, and every file is
    // watched for changes.
    const std::vector<std::string> files{file.toStdString(), path("server.pem").toStdString(),
                                         path("server.key").toStdString(),
                                         path("ca.pem").toStdString()};
    // Whole vectors are compared, so the order counts as well: the configuration itself, then
    // certificate, key and CA.
    QCOMPARE(config.files, files);

    // An empty file asks for nothing: plain HTTP, no passwords.
    WebConfig empty;
    QVERIFY(load_web_config(write("empty.yml", "").toStdString(), &empty, &error));
    QVERIFY(!empty.tls);
    QVERIFY(empty.users.empty());
}

void TestWebConfig::shouldReloadChangesAndKeepTheLastGoodOne() {
    const QByteArray tls = "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n";
    const QString file = write("reload.yml", tls +
                                                 "http_server_config:\n  headers:\n"
                                                 "    X-Frame-Options: deny\n");
    // Declared before the source, whose callback holds a reference to it: locals are destroyed in
    // reverse order, so the list outlives the source.
    QStringList lines;
    WebConfigSource source([&lines](const std::string& line, bool warning) {
        lines << QString::fromStdString((warning ? "warning: " : "") + line);
    });
    std::string error;
    QVERIFY2(source.load(file.toStdString(), &error), error.c_str());
    const auto header = [&source] {
        const auto config = source.current();
        return config->headers.empty() ? std::string() : config->headers[0].second;
    };

    write("reload.yml", tls + "http_server_config:\n  headers:\n    X-Frame-Options: sameorigin\n");
    QTRY_COMPARE_WITH_TIMEOUT(header(), std::string("sameorigin"), 5000);
    QCOMPARE(lines, QStringList{"web configuration " + file + " reloaded"});

    // A change that does not load is told once; the last good one stays.
    write("reload.yml", tls + "http_server_config:\n  headers:\n    Content-Type: x\n");
    // The comma expression calls current() on each poll and compares only the number of lines, so
    // the source keeps being asked for its configuration while the test waits.
    QTRY_COMPARE_WITH_TIMEOUT((source.current(), lines.size()), 2, 5000);
    QVERIFY2(
        lines[1].startsWith("warning: " + file + ": http_server_config.headers.Content-Type") &&
            lines[1].endsWith("the last good web configuration stays in force"),
        qPrintable(lines[1]));
    // Asks 25 times at 100 ms intervals, at least 2.5 seconds with the bad text still on disk, so
    // that a second report of the same failure would have time to appear.
    for (int i = 0; i < 25; ++i) {
        QCOMPARE(header(), std::string("sameorigin"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    QCOMPARE(lines.size(), 2);

    // Turning TLS off cannot happen on a listening socket.
    write("reload.yml", "http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
    // The new text would load by itself as plain HTTP; it is refused because TLS was on before.
    // The refusal covers the whole text, so the header stays "sameorigin" and does not become
    // "deny".
    QTRY_COMPARE_WITH_TIMEOUT((source.current(), lines.size()), 3, 5000);
    QVERIFY2(lines[2].contains("switching TLS on or off needs a restart"), qPrintable(lines[2]));
    QVERIFY(source.current()->tls);
    QCOMPARE(header(), std::string("sameorigin"));
}

void TestWebConfig::shouldLoadTheShippedExample() {
    QTemporaryDir etc;
    QVERIFY(etc.isValid());
    QVERIFY(QFile::copy(QStringLiteral(ZENTAR_DEPLOY_DIR "/web-config.yml"),
                        etc.filePath("web-config.yml")));
    // The generated pair goes beside the example under these names, because relative file names
    // are looked up in the configuration's own directory.
    QVERIFY(QFile::copy(path("server.pem"), etc.filePath("monitor.crt")));
    QVERIFY(QFile::copy(path("server.key"), etc.filePath("monitor.key")));
    WebConfig config;
    std::string error;
    QVERIFY2(load_web_config(etc.filePath("web-config.yml").toStdString(), &config, &error),
             error.c_str());
    QVERIFY(config.tls);
    QCOMPARE(config.headers.size(), size_t(2));
}

void TestWebConfig::shouldCheckPasswords_data() {
    QTest::addColumn<QString>("authorization");
    QTest::addColumn<bool>("admitted");
    QTest::addColumn<bool>("logged");

    QTest::newRow("right") << QString::fromStdString(basic("alice:pa:ss word")) << true << false;
    QTest::newRow("scheme in lower case")
        << "basic " + QString::fromStdString(basic("alice:pa:ss word")).mid(6) << true << false;
    QTest::newRow("wrong password")
        << QString::fromStdString(basic("alice:pa:ss")) << false << true;
    QTest::newRow("unknown user") << QString::fromStdString(basic("bob:pa:ss word")) << false
                                  << true;
    // A request without credentials is refused but not logged, unlike one whose credentials are
    // wrong or unreadable.
    QTest::newRow("no header") << QString() << false << false;
    QTest::newRow("other scheme") << "Bearer abc" << false << true;
    QTest::newRow("not base64") << "Basic !!!" << false << true;
    QTest::newRow("no colon") << QString::fromStdString(basic("alice")) << false << true;
    QTest::newRow("right, cached")
        << QString::fromStdString(basic("alice:pa:ss word")) << true << false;
}

void TestWebConfig::shouldCheckPasswords() {
    QFETCH(QString, authorization);
    QFETCH(bool, admitted);
    QFETCH(bool, logged);
    QStringList lines;
    // Each row gets its own BasicAuth, so no failures are carried over from the row before and
    // even a refused request must come back with no delay.
    BasicAuth auth([&lines](const std::string& line) { lines << QString::fromStdString(line); });
    const std::map<std::string, std::string> users{{"alice", hash_}};
    // The end of the row's name switches on a first login, so that the check below repeats
    // credentials already accepted. Renaming the row would silently drop that step.
    if (QByteArray(QTest::currentDataTag()).endsWith("cached")) {
        QVERIFY(auth.check(users, authorization.toStdString(), "192.0.2.7").admitted);
    }
    const BasicAuth::Verdict verdict = auth.check(users, authorization.toStdString(), "192.0.2.7");
    QCOMPARE(verdict.admitted, admitted);
    QCOMPARE(verdict.delay.count(), 0);  // the first failure is not held
    QCOMPARE(lines.size(), logged ? 1 : 0);
    if (logged) {
        QVERIFY2(lines[0].startsWith("failed login from 192.0.2.7 as '"), qPrintable(lines[0]));
        // "pa:ss" is part of both the right and the wrong password, so this catches either of them
        // leaking into the log.
        QVERIFY2(!lines[0].contains("pa:ss"), qPrintable(lines[0]));
    }
}

void TestWebConfig::shouldSlowDownFailuresFromOneAddressWithoutLockingOut() {
    QStringList lines;
    BasicAuth auth([&lines](const std::string& line) { lines << QString::fromStdString(line); });
    const std::map<std::string, std::string> users{{"alice", hash_}};
    const std::string wrong = basic("alice:guess");
    std::vector<long long> delays;
    for (int i = 0; i < 7; ++i) {
        delays.push_back(auth.check(users, wrong, "192.0.2.7").delay.count());
    }
    // The first failure costs nothing, the second 250, and the delay then doubles until it stays
    // at 2000. It is handed back in the verdict, so the test reads it without waiting it out.
    QCOMPARE(delays, (std::vector<long long>{0, 250, 500, 1000, 2000, 2000, 2000}));
    // Logged while it is a few; then the run is summed up every ten seconds.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[4], QStringLiteral("failed login from 192.0.2.7 as 'alice' (5 in a row)"));
    // Another address is not held for it.
    QCOMPARE(auth.check(users, wrong, "192.0.2.8").delay.count(), 0);
    // The right password still gets in, and ends the run.
    QVERIFY(auth.check(users, basic("alice:pa:ss word"), "192.0.2.7").admitted);
    // Without the login above, this eighth failure would be held for 2000 again; 0 shows that the
    // count was cleared.
    QCOMPARE(auth.check(users, wrong, "192.0.2.7").delay.count(), 0);
}

QTEST_GUILESS_MAIN(TestWebConfig)
#include "tst_web_config.moc"

/*
 * Turns a YAML file and the PEM files it names into a checked WebConfig, and replaces the one in
 * force when those files change. Loader walks the YAML section by section, stops at the first
 * problem and leaves its text in *error. load_web_config lets the caller see a result only when
 * the whole load succeeded. WebConfigSource needs a successful load() before current() has
 * anything to return; after that, current() itself does the checking and reloading, on the calling
 * thread and under the mutex that guards all its state.
 */
#include "monitor/web_config.h"

#include <crypt.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// The headers the exporters' web configuration allows; anything else could
// break the answer (Content-Type, Content-Length) or its framing.
const std::set<std::string>& allowed_headers() {
    // Matching is exact, case included: "x-frame-options" is refused although HTTP itself ignores
    // case in header names.
    static const std::set<std::string> names{"Strict-Transport-Security", "X-Content-Type-Options",
                                             "X-Frame-Options", "X-XSS-Protection",
                                             "Content-Security-Policy"};
    return names;
}

// Takes the oldest entry of this thread's OpenSSL error queue, which is usually the root cause,
// and drops the rest so that they cannot be mistaken for the reason of a later failure. Callers
// clear the queue before the parsing they want explained.
std::string openssl_reason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "not in PEM format";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Serves a single load. It borrows config and error, which must outlive it, and fills *config as
// it goes, so after a failure *config may be half filled and has to be thrown away, as
// load_web_config does.
class Loader {
public:
    Loader(const std::string& path, WebConfig* config, std::string* error)
        : path_(path), config_(config), error_(error) {
        // Keeps the trailing slash so that names can simply be appended: "/etc/mon/web.yml" gives
        // "/etc/mon/", and a bare "web.yml" gives "", which leaves relative names to the working
        // directory.
        const auto slash = path.rfind('/');
        folder_ = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }

    // Each section reader returns false only after setting *error, so the first failure can be
    // passed straight up. Unknown keys are errors, so a misspelt section cannot silently leave TLS
    // or authentication out.
    bool run() {
        config_->files = {path_};
        std::string text;
        if (!read_file(path_, &text)) {
            return fail_plain(path_ + ": " + std::strerror(errno));
        }
        YAML::Node root;
        try {
            root = YAML::Load(text);
        } catch (const YAML::Exception& e) {
            return fail_plain(path_ + ":" + std::to_string(e.mark.line + 1) + ": " + e.msg);
        }
        if (root.IsNull()) {
            return true;  // an empty file asks for nothing
        }
        if (!root.IsMap()) {
            return fail("", "must be a mapping of settings");
        }
        for (const auto& entry : root) {
            const std::string key = entry.first.as<std::string>();
            const YAML::Node& value = entry.second;
            bool ok = false;
            if (key == "tls_server_config") {
                ok = read_tls(value);
            } else if (key == "basic_auth_users") {
                ok = read_users(value);
            } else if (key == "http_server_config") {
                ok = read_http(value);
            } else {
                ok = fail(key, "unknown key");
            }
            if (!ok) {
                return false;
            }
        }
        return true;
    }

private:
    // For messages that already begin with the path, such as a parse error with its line number.
    // Like fail(), it returns false so that callers can report and leave in one statement.
    bool fail_plain(const std::string& text) {
        *error_ = text;
        return false;
    }
    // Puts the path, and the key if there is one, before the message: "tls_server_config.key_file"
    // with "needs a file name" becomes "web.yml: tls_server_config.key_file: needs a file name".
    bool fail(const std::string& key, const std::string& what) {
        *error_ = path_ + ": " + (key.empty() ? std::string() : key + ": ") + what;
        return false;
    }

    static bool read_file(const std::string& path, std::string* text) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            // The C++ standard does not promise that a failed open sets errno, and the callers
            // print strerror(errno). With errno still 0 the message would claim success, hence a
            // fallback value.
            if (errno == 0) {
                errno = ENOENT;
            }
            return false;
        }
        std::ostringstream all;
        // For an empty file this sets failbit on the string stream, not badbit on the file, so the
        // result is an empty text rather than a read error.
        all << file.rdbuf();
        if (file.bad()) {
            return false;
        }
        *text = all.str();
        return true;
    }

    // Hands over the text as written, without converting it, so true or 12 arrive as strings. A
    // key with nothing after it is a YAML null, not a scalar, and is refused here.
    bool scalar(const YAML::Node& node, const std::string& key, std::string* value) {
        if (!node.IsScalar()) {
            return fail(key, "must be a single value");
        }
        *value = node.Scalar();
        return true;
    }

    // A file named in the configuration, relative to the configuration's
    // folder, read whole; its name is remembered for noticing changes.
    bool named_file(const YAML::Node& node, const std::string& key, std::string* name,
                    std::string* content) {
        if (!scalar(node, key, name)) {
            return false;
        }
        if (name->empty()) {
            return fail(key, "needs a file name");
        }
        // Only a name without a leading slash gets the folder: with the configuration in
        // /etc/mon/, "tls/a.pem" becomes "/etc/mon/tls/a.pem". The full name is what goes into
        // files, so later stat calls look at the same place.
        if ((*name)[0] != '/') {
            *name = folder_ + *name;
        }
        config_->files.push_back(*name);
        if (!read_file(*name, content)) {
            return fail(key, "cannot read " + *name + ": " + std::strerror(errno));
        }
        return true;
    }

    // 0 means an unknown name. It cannot be confused with a real version, as both constants are
    // nonzero.
    static int tls_version(const std::string& name) {
        if (name == "TLS12") {
            return TLS1_2_VERSION;
        }
        if (name == "TLS13") {
            return TLS1_3_VERSION;
        }
        return 0;
    }

    // Works in two stages: the loop only collects texts and settings, because YAML keys may come
    // in any order, and the checks that need several of them follow. The OpenSSL objects are
    // stored in tls as soon as they are made, so every early return frees them through
    // ~TlsMaterial. The section itself being null leaves config_->tls null, which means plain
    // HTTP, while an empty mapping fails for want of a certificate.
    bool read_tls(const YAML::Node& node) {
        const std::string section = "tls_server_config";
        if (node.IsNull()) {
            return true;
        }
        if (!node.IsMap()) {
            return fail(section, "must be a mapping of settings");
        }
        auto tls = std::make_shared<TlsMaterial>();
        std::string cert_file;
        std::string cert_pem;
        std::string key_file;
        std::string key_pem;
        std::string ca_file;
        std::string ca_pem;
        std::string auth = "NoClientCert";
        for (const auto& entry : node) {
            const std::string name = entry.first.as<std::string>();
            const std::string key = section + "." + name;
            std::string text;
            if (name == "cert_file") {
                if (!named_file(entry.second, key, &cert_file, &cert_pem)) {
                    return false;
                }
            } else if (name == "key_file") {
                if (!named_file(entry.second, key, &key_file, &key_pem)) {
                    return false;
                }
            } else if (name == "client_ca_file") {
                if (!named_file(entry.second, key, &ca_file, &ca_pem)) {
                    return false;
                }
            } else if (name == "client_auth_type") {
                if (!scalar(entry.second, key, &auth)) {
                    return false;
                }
            } else if (name == "min_version" || name == "max_version") {
                if (!scalar(entry.second, key, &text)) {
                    return false;
                }
                const int version = tls_version(text);
                if (version == 0) {
                    return fail(key, "'" + text + "' is not TLS12 or TLS13");
                }
                (name == "min_version" ? tls->min_version : tls->max_version) = version;
            } else if (name == "cert" || name == "key" || name == "cipher_suites" ||
                       name == "curve_preferences" || name == "prefer_server_cipher_suites" ||
                       name == "client_allowed_sans") {
                return fail(key, "not supported by zentar4-monitor");
            } else {
                return fail(key, "unknown key");
            }
        }
        if (cert_file.empty() || key_file.empty()) {
            return fail(section, "needs both cert_file and key_file");
        }
        // OpenSSL's version constants grow with the version, so they compare as numbers: TLS13 as
        // minimum with TLS12 as maximum is refused. A maximum of 0 means no upper limit and must
        // skip the comparison.
        if (tls->max_version != 0 && tls->max_version < tls->min_version) {
            return fail(section + ".max_version", "is below min_version");
        }
        if (auth == "NoClientCert") {
            tls->client_auth = ClientAuth::NoClientCert;
        } else if (auth == "VerifyClientCertIfGiven") {
            tls->client_auth = ClientAuth::VerifyClientCertIfGiven;
        } else if (auth == "RequireAndVerifyClientCert") {
            tls->client_auth = ClientAuth::RequireAndVerifyClientCert;
        } else {
            return fail(section + ".client_auth_type",
                        "'" + auth +
                            "' is not NoClientCert, VerifyClientCertIfGiven or "
                            "RequireAndVerifyClientCert");
        }
        // The CA file and the client_auth_type must agree in both directions. A CA file without
        // verification would suggest a check that does not happen, and verification without CAs
        // would have nothing to verify against.
        if (tls->client_auth == ClientAuth::NoClientCert && !ca_file.empty()) {
            return fail(section + ".client_ca_file", "is set but client_auth_type is NoClientCert");
        }
        if (tls->client_auth != ClientAuth::NoClientCert && ca_file.empty()) {
            return fail(section + ".client_ca_file", "is needed to verify client certificates");
        }

        // Errors left on this thread's queue by earlier OpenSSL calls would otherwise be reported
        // by openssl_reason() as the cause of a failure here.
        ERR_clear_error();
        // The BIO reads cert_pem in place without copying it, so the string must live until
        // BIO_free.
        BIO* cert_bio = BIO_new_mem_buf(cert_pem.data(), int(cert_pem.size()));
        tls->certificate = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
        if (tls->certificate) {
            // Each read continues where the last one stopped, so the first certificate in the file
            // must be the server's own and those after it become the chain. With a single
            // certificate the chain is an empty stack, not null. The stack takes over each pushed
            // certificate, so nothing is freed in the loop.
            tls->chain = sk_X509_new_null();
            while (X509* next = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr)) {
                sk_X509_push(tls->chain, next);
            }
            ERR_clear_error();  // the end of the file reads as an error
        }
        BIO_free(cert_bio);
        if (!tls->certificate) {
            return fail(section + ".cert_file",
                        cert_file + ": no certificate: " + openssl_reason());
        }
        BIO* key_bio = BIO_new_mem_buf(key_pem.data(), int(key_pem.size()));
        // No password callback: an encrypted key cannot be used unattended.
        tls->key = PEM_read_bio_PrivateKey(
            key_bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
        BIO_free(key_bio);
        if (!tls->key) {
            return fail(section + ".key_file",
                        key_file + ": no unencrypted private key: " + openssl_reason());
        }
        // Compares the public halves. A pair from two different renewals is caught here, at load
        // time, instead of failing in every handshake.
        if (X509_check_private_key(tls->certificate, tls->key) != 1) {
            ERR_clear_error();
            return fail(section + ".key_file",
                        key_file + " does not match the certificate in " + cert_file);
        }
        if (!ca_file.empty()) {
            tls->client_cas = X509_STORE_new();
            tls->client_ca_names = sk_X509_NAME_new_null();
            BIO* ca_bio = BIO_new_mem_buf(ca_pem.data(), int(ca_pem.size()));
            int count = 0;
            while (X509* ca = PEM_read_bio_X509(ca_bio, nullptr, nullptr, nullptr)) {
                // The store takes its own reference, so ca is freed below. The name belongs to the
                // certificate, so the list needs a duplicate that it can own.
                X509_STORE_add_cert(tls->client_cas, ca);
                sk_X509_NAME_push(tls->client_ca_names, X509_NAME_dup(X509_get_subject_name(ca)));
                X509_free(ca);
                ++count;
            }
            ERR_clear_error();
            BIO_free(ca_bio);
            if (count == 0) {
                return fail(section + ".client_ca_file", ca_file + ": no certificate in it");
            }
        }
        // Set only after every check has passed, so a TlsMaterial in a configuration has a
        // certificate and a matching key.
        config_->tls = std::move(tls);
        return true;
    }

    static bool is_bcrypt(const std::string& hash) {
        // The size is tested first, which makes the indexing valid. In "$2b$10$" the two cost
        // digits sit at 4 and 5 and the closing '$' at 6; salt and hash fill the remaining 53 of
        // the 60 characters.
        if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' ||
            (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') || hash[3] != '$' ||
            hash[6] != '$') {
            return false;
        }
        // libxcrypt checks the rest: what it cannot use as a setting it
        // answers with a string starting with '*'.
        crypt_data data{};
        // The empty phrase is just something to hash; whether it matches is of no interest. The
        // hashing runs at the cost the entry names, 1024 rounds for cost 10, so each user adds
        // that much time to every load. The result may point into data and is examined before data
        // goes away.
        const char* result = crypt_r("", hash.c_str(), &data);
        return result != nullptr && result[0] != '*';
    }

    bool read_users(const YAML::Node& node) {
        const std::string section = "basic_auth_users";
        if (node.IsNull()) {
            return true;
        }
        if (!node.IsMap()) {
            return fail(section, "must be a mapping of user names to bcrypt hashes");
        }
        for (const auto& entry : node) {
            const std::string user = entry.first.as<std::string>();
            const std::string key = section + "." + user;
            bool plain = !user.empty();
            // Taken as unsigned so that the bytes of UTF-8 letters, 0x80 and up, pass the test; as
            // signed chars they would be negative and fall below 0x20. A colon is refused because
            // it ends the user name in basic auth credentials.
            for (const unsigned char c : user) {
                plain = plain && c >= 0x20 && c != 0x7f && c != ':';
            }
            if (!plain) {
                return fail(key, "a user name needs at least one character and no ':'");
            }
            std::string hash;
            if (!scalar(entry.second, key, &hash)) {
                return false;
            }
            if (!is_bcrypt(hash)) {
                return fail(key, "not a bcrypt hash (make one with htpasswd -nBC 10 USER)");
            }
            config_->users[user] = hash;
        }
        return true;
    }

    bool read_http(const YAML::Node& node) {
        const std::string section = "http_server_config";
        if (node.IsNull()) {
            return true;
        }
        if (!node.IsMap()) {
            return fail(section, "must be a mapping of settings");
        }
        for (const auto& entry : node) {
            const std::string name = entry.first.as<std::string>();
            const std::string key = section + "." + name;
            if (name == "http2") {
                // Go's servers offer HTTP/2 over TLS; this one speaks HTTP/1.1,
                // which every client of /metrics speaks too.
                std::string ignored;
                // Whatever the value, it has no effect; it is only required to be a scalar, so
                // files written for other exporters still load.
                if (!scalar(entry.second, key, &ignored)) {
                    return false;
                }
            } else if (name == "headers") {
                if (!read_headers(entry.second, key)) {
                    return false;
                }
            } else {
                return fail(key, "unknown key");
            }
        }
        return true;
    }

    bool read_headers(const YAML::Node& node, const std::string& section) {
        if (node.IsNull()) {
            return true;
        }
        if (!node.IsMap()) {
            return fail(section, "must be a mapping of header names to values");
        }
        for (const auto& entry : node) {
            const std::string name = entry.first.as<std::string>();
            const std::string key = section + "." + name;
            if (allowed_headers().count(name) == 0) {
                return fail(key,
                            "cannot be set; only Strict-Transport-Security, "
                            "X-Content-Type-Options, X-Frame-Options, X-XSS-Protection "
                            "and Content-Security-Policy can");
            }
            std::string value;
            if (!scalar(entry.second, key, &value)) {
                return false;
            }
            // A carriage return or line feed in a value would end the header early and let the
            // rest be read as further headers. Tabs are refused as well.
            for (const unsigned char c : value) {
                if (c < 0x20 || c == 0x7f) {
                    return fail(key, "a header value cannot hold control characters");
                }
            }
            config_->headers.emplace_back(name, value);
        }
        return true;
    }

    std::string path_;
    std::string folder_;
    WebConfig* config_;
    std::string* error_;
};

// Taken from the steady clock, so setting the system time neither delays nor hastens the next look
// at the files. Only differences between two readings mean anything.
long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Owns everything it points to, including the elements of both stacks. The OpenSSL free functions
// accept null, so material abandoned halfway through read_tls is released correctly too.
TlsMaterial::~TlsMaterial() {
    X509_free(certificate);
    sk_X509_pop_free(chain, X509_free);
    EVP_PKEY_free(key);
    X509_STORE_free(client_cas);
    sk_X509_NAME_pop_free(client_ca_names, X509_NAME_free);
}

// Loads into a local and moves it out at the end, so *config is untouched on failure. errno is
// zeroed first because read_file takes a nonzero value as the reason why a file did not open.
bool load_web_config(const std::string& path, WebConfig* config, std::string* error) {
    WebConfig loaded;
    errno = 0;
    if (!Loader(path, &loaded, error).run()) {
        return false;
    }
    *config = std::move(loaded);
    return true;
}

WebConfigSource::WebConfigSource(Logger log) : log_(std::move(log)) {}

// Reads the files before taking the lock, so callers of current() are not held up meanwhile. On
// failure the path, stamps and configuration of an earlier load all stay as they were.
bool WebConfigSource::load(const std::string& path, std::string* error) {
    auto config = std::make_shared<WebConfig>();
    if (!load_web_config(path, config.get(), error)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    stamps_ = stamps_of(config->files);
    config_ = std::move(config);
    next_look_ms_ = now_ms() + 1000;
    return true;
}

// Gives one stamp per file in the order of the list, so two results for the same list can be
// compared whole. A file that cannot be examined keeps the default -1 values: its disappearance
// counts as a change, and so does its return. The inode reveals a file replaced by renaming
// another over it, even when size and time are equal.
std::vector<WebConfigSource::Stamp> WebConfigSource::stamps_of(
    const std::vector<std::string>& files) {
    std::vector<Stamp> stamps;
    for (const std::string& file : files) {
        Stamp stamp;
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0) {
            stamp.modified_ns =
                (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
            stamp.size = (long long)info.st_size;
            stamp.inode = (unsigned long long)info.st_ino;
        }
        stamps.push_back(stamp);
    }
    return stamps;
}

// Returns null until load() has succeeded. The caller shares ownership, so a connection can go on
// using its configuration after a reload has replaced it. A reload and the logger both run with
// the mutex held: other callers wait, and the logger must not call back into this object.
std::shared_ptr<const WebConfig> WebConfigSource::current() {
    std::lock_guard<std::mutex> lock(mutex_);
    const long long now = now_ms();
    if (!config_ || now < next_look_ms_) {
        return config_;
    }
    // Moved on before the files are examined, so a bad change also waits a full second before the
    // next look.
    next_look_ms_ = now + 1000;
    const std::vector<Stamp> stamps = stamps_of(config_->files);
    // Nothing new to do if the files are as last loaded, or as they were when a failure was last
    // reported. Without the second test a broken file would be parsed and logged again every
    // second; any further edit alters the stamps and leads to a new attempt.
    if (stamps == stamps_ || stamps == failed_stamps_) {
        return config_;
    }
    auto fresh = std::make_shared<WebConfig>();
    std::string error;
    // A load that worked but adds or removes TLS is turned into an error here, so it takes the
    // same path as a failed load. Only when error is still empty does the new configuration take
    // over.
    if (load_web_config(path_, fresh.get(), &error) && bool(fresh->tls) != bool(config_->tls)) {
        error = path_ + ": tls_server_config: switching TLS on or off needs a restart";
    } else if (error.empty()) {
        // The new configuration may name other files than the old one, so the stamps are taken
        // from its own list; those in stamps belong to the old list.
        stamps_ = stamps_of(fresh->files);
        failed_stamps_.clear();
        config_ = std::move(fresh);
        log_("web configuration " + path_ + " reloaded", false);
        return config_;
    }
    failed_stamps_ = stamps;
    log_(error + "; the last good web configuration stays in force", true);
    return config_;
}

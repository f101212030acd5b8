#pragma once

#include <openssl/ssl.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The web configuration Prometheus and its exporters share
// (--web.config.file): TLS, basic auth and extra response headers for the
// monitor's endpoint, in the same YAML format.

enum class ClientAuth { NoClientCert, VerifyClientCertIfGiven, RequireAndVerifyClientCert };

// A certificate with its chain and key, and the client CAs, loaded and
// checked, ready to be handed to each new connection's handshake.
struct TlsMaterial {
    TlsMaterial() = default;
    TlsMaterial(const TlsMaterial&) = delete;
    TlsMaterial& operator=(const TlsMaterial&) = delete;
    ~TlsMaterial();

    X509* certificate = nullptr;
    STACK_OF(X509) * chain = nullptr;
    EVP_PKEY* key = nullptr;
    X509_STORE* client_cas = nullptr;                 // null without client_ca_file
    STACK_OF(X509_NAME) * client_ca_names = nullptr;  // sent in the certificate request
    ClientAuth client_auth = ClientAuth::NoClientCert;
    int min_version = TLS1_2_VERSION;
    int max_version = 0;  // 0: the newest OpenSSL knows
};

struct WebConfig {
    std::shared_ptr<const TlsMaterial> tls;    // null: plain HTTP
    std::map<std::string, std::string> users;  // name -> bcrypt hash
    std::vector<std::pair<std::string, std::string>> headers;
    // Every file it was read from, the configuration itself first: a change
    // to any of them is a reason to read it again.
    std::vector<std::string> files;
};

// Reads the file and every certificate and key it names. On failure returns
// false with *error as "FILE: KEY: what is wrong" (or "FILE:LINE: ..." when
// the YAML itself does not parse). Paths in it are relative to its folder.
bool load_web_config(const std::string& path, WebConfig* config, std::string* error);

// Holds the configuration in force and notices when its files change on disk:
// a renewed certificate is used from the next connection on; a change that
// does not load is reported once and the last good configuration stays.
class WebConfigSource {
public:
    using Logger = std::function<void(const std::string& line, bool warning)>;

    explicit WebConfigSource(Logger log);
    bool load(const std::string& path, std::string* error);
    // Looks at the files at most once a second.
    std::shared_ptr<const WebConfig> current();

private:
    struct Stamp {
        long long modified_ns = -1;
        long long size = -1;
        unsigned long long inode = 0;
        bool operator==(const Stamp& other) const {
            return modified_ns == other.modified_ns && size == other.size && inode == other.inode;
        }
    };
    static std::vector<Stamp> stamps_of(const std::vector<std::string>& files);

    Logger log_;
    std::string path_;
    std::mutex mutex_;
    std::shared_ptr<const WebConfig> config_;
    std::vector<Stamp> stamps_;
    std::vector<Stamp> failed_stamps_;  // of the change already reported as bad
    long long next_look_ms_ = 0;
};

#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// Checks HTTP basic auth against bcrypt hashes. A bcrypt check takes tens of
// milliseconds by design, so a login that succeeded is remembered for a few
// minutes under a keyed digest (never the password itself); failures from
// one address in a row are answered ever more slowly, up to two seconds, but
// never locked out.
class BasicAuth {
public:
    using Clock = std::chrono::steady_clock;
    using Logger = std::function<void(const std::string& line)>;

    explicit BasicAuth(Logger log);

    struct Verdict {
        bool admitted = false;
        // How long to hold the answer to a failure from this address.
        std::chrono::milliseconds delay{0};
    };
    // authorization: the request's Authorization header, maybe empty.
    Verdict check(const std::map<std::string, std::string>& users, const std::string& authorization,
                  const std::string& address);

private:
    static bool decode(const std::string& authorization, std::string* user, std::string* password);
    std::string cache_key(const std::string& user, const std::string& password,
                          const std::string& hash) const;
    bool matches(const std::string& password, const std::string& hash) const;
    std::chrono::milliseconds record_failure(const std::string& address, const std::string& user);

    struct Failures {
        int in_a_row = 0;
        Clock::time_point last;
        Clock::time_point last_logged;
    };

    Logger log_;
    unsigned char secret_[32];
    std::string decoy_hash_;  // checked for unknown users, so they take as long
    std::mutex mutex_;
    std::map<std::string, Clock::time_point> admitted_;  // cache key -> until
    std::map<std::string, Failures> failures_;           // by address
};

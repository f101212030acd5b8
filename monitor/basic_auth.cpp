/*
 * Decides whether a request's basic auth header names a listed user with the right password, and
 * how long a refusal is to be held. check() decodes the header, looks for a remembered login under
 * cache_key(), and only without one runs the slow hash in matches(). A refusal goes to
 * record_failure(), which counts by address, picks the delay and words the log line. Both maps are
 * guarded by mutex_, which is released before hashing and before logging.
 */
#include "monitor/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace {

// Counted from the check that admitted the login; using the remembered login does not extend it.
constexpr auto AdmittedFor = std::chrono::minutes(5);
constexpr size_t MaxAdmitted = 256;
constexpr auto FailuresForgottenAfter = std::chrono::minutes(1);
constexpr size_t MaxAddresses = 4096;
constexpr auto FirstDelay = std::chrono::milliseconds(250);
constexpr auto LongestDelay = std::chrono::milliseconds(2000);
// Every failure is logged until a run of them from one address is clearly
// an attack; then one line every ten seconds, with the count.
constexpr int LoggedInARow = 5;
constexpr auto LogEvery = std::chrono::seconds(10);

// User names reach the journal: printable ASCII only, and not too long.
std::string printable(const std::string& text) {
    std::string shown;
    for (const unsigned char c : text.substr(0, 64)) {
        // The quote becomes '?' too, since the log line sets the name in single quotes: o'neil is
        // shown as o?neil.
        shown += (c >= 0x20 && c < 0x7f && c != '\'') ? char(c) : '?';
    }
    return text.size() > 64 ? shown + "..." : shown;
}

}  // namespace

BasicAuth::BasicAuth(Logger log) : log_(std::move(log)) {
    if (RAND_bytes(secret_, sizeof secret_) != 1) {
        std::fill(std::begin(secret_), std::end(secret_), 0);
    }
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    if (crypt_gensalt_rn("$2b$", 10, nullptr, 0, setting, sizeof setting) != nullptr) {
        const char* hash = crypt_r("decoy", setting, &data);
        if (hash != nullptr && hash[0] != '*') {
            decoy_hash_ = hash;
        }
    }
}

bool BasicAuth::decode(const std::string& authorization, std::string* user, std::string* password) {
    static const std::string scheme = "Basic ";
    // The size goes first: std::equal reads as many characters from the header as the scheme has.
    // The scheme's case does not matter.
    if (authorization.size() <= scheme.size() || authorization.size() > 1024 ||
        !std::equal(scheme.begin(), scheme.end(), authorization.begin(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return false;
    }
    const std::string encoded = authorization.substr(scheme.size());
    // Base64 makes three bytes of four characters, so a buffer as long as the text has room.
    std::string decoded(encoded.size(), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&decoded[0]),
                                       reinterpret_cast<const unsigned char*>(encoded.data()),
                                       int(encoded.size()));
    if (length < 0) {
        return false;
    }
    // EVP_DecodeBlock counts the padding's zero bytes in.
    size_t size = size_t(length);
    // "dTo=" decodes to three bytes, 'u', ':' and a zero; its one '=' takes the size back to 2.
    for (auto at = encoded.rbegin(); at != encoded.rend() && *at == '=' && size > 0; ++at) {
        --size;
    }
    decoded.resize(size);
    // The first colon divides: "u:a:b" is user u with password a:b.
    const auto colon = decoded.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    *user = decoded.substr(0, colon);
    *password = decoded.substr(colon + 1);
    return true;
}

// The stored hash is part of the digest, so a login remembered under an old hash is not found once
// the user's hash changes. The zero bytes keep "ab" with "c" apart from "a" with "bc".
std::string BasicAuth::cache_key(const std::string& user, const std::string& password,
                                 const std::string& hash) const {
    std::string input(reinterpret_cast<const char*>(secret_), sizeof secret_);
    input += user;
    input += '\0';
    input += password;
    input += '\0';
    input += hash;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr);
    OPENSSL_cleanse(&input[0], input.size());
    return std::string(reinterpret_cast<const char*>(digest), size);
}

bool BasicAuth::matches(const std::string& password, const std::string& hash) const {
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
    const bool same = result != nullptr && std::strlen(result) == hash.size() &&
                      CRYPTO_memcmp(result, hash.data(), hash.size()) == 0;
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return same;
}

BasicAuth::Verdict BasicAuth::check(const std::map<std::string, std::string>& users,
                                    const std::string& authorization, const std::string& address) {
    Verdict verdict;
    std::string user;
    std::string password;
    const bool decoded = decode(authorization, &user, &password);
    const auto known = decoded ? users.find(user) : users.end();
    const std::string& hash = known != users.end() ? known->second : decoy_hash_;
    if (decoded) {
        const std::string key = cache_key(user, password, hash);
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto cached = admitted_.find(key);
            // A remembered login counts only while the user is still listed and its time is not
            // over; it also clears the address's failures.
            if (known != users.end() && cached != admitted_.end() && cached->second > now) {
                failures_.erase(address);
                verdict.admitted = true;
                return verdict;
            }
        }
        // An unknown user is checked against the decoy, so that the answer
        // takes as long and tells nothing about which names exist.
        const bool right = matches(password, hash) && known != users.end();
        OPENSSL_cleanse(&password[0], password.size());
        if (right) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (admitted_.size() >= MaxAdmitted) {
                for (auto at = admitted_.begin(); at != admitted_.end();) {
                    // Expired logins go first; if the map is still full after that, all are
                    // forgotten, which costs those users one slow check each.
                    at = at->second <= now ? admitted_.erase(at) : std::next(at);
                }
                if (admitted_.size() >= MaxAdmitted) {
                    admitted_.clear();
                }
            }
            admitted_[key] = now + AdmittedFor;
            failures_.erase(address);
            verdict.admitted = true;
            return verdict;
        }
    }
    // A request without the header is refused but is no failed login: it is neither counted,
    // logged nor delayed.
    if (!authorization.empty()) {
        verdict.delay = record_failure(address, decoded ? user : std::string("?"));
    }
    return verdict;
}

std::chrono::milliseconds BasicAuth::record_failure(const std::string& address,
                                                    const std::string& user) {
    const Clock::time_point now = Clock::now();
    std::string line;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Old entries are swept only when a new address would join a full map.
        if (failures_.size() >= MaxAddresses && failures_.count(address) == 0) {
            for (auto at = failures_.begin(); at != failures_.end();) {
                at = now - at->second.last > FailuresForgottenAfter ? failures_.erase(at)
                                                                    : std::next(at);
            }
        }
        Failures& failures = failures_[address];
        if (failures.in_a_row > 0 && now - failures.last > FailuresForgottenAfter) {
            failures.in_a_row = 0;
        }
        ++failures.in_a_row;
        failures.last = now;
        if (failures.in_a_row > 1) {
            // The first failure is not delayed; the 2nd waits 250 ms, the 3rd 500, the 4th 1000
            // and the 5th 2000. From the 6th on the factor stays 16, which the longest delay cuts
            // to 2000.
            const int doublings = std::min(failures.in_a_row - 2, 4);
            delay =
                std::min<std::chrono::milliseconds>(FirstDelay * (1 << doublings), LongestDelay);
        }
        if (failures.in_a_row <= LoggedInARow || now - failures.last_logged >= LogEvery) {
            line = "failed login from " + address + " as '" + printable(user) + "'";
            if (failures.in_a_row > 1) {
                line += " (" + std::to_string(failures.in_a_row) + " in a row)";
            }
            failures.last_logged = now;
        }
    }
    // Outside the lock, so a slow logger does not hold up other logins.
    if (!line.empty()) {
        log_(line);
    }
    return delay;
}

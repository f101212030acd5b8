#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/snapshot.h"

// The enterprise number the MIB lives under: the one RFC 5612 sets aside for
// documentation, until one is assigned to this product.
constexpr uint32_t ZentarEnterpriseNumber = 32473;

// The place of ZENTAR4-MIB: enterprises.ZentarEnterpriseNumber.4.
std::vector<uint32_t> zentar_mib_root();

// What the MIB's tables show, as (OID, value) pairs in OID order, made from a
// snapshot of the metrics endpoint's kind.
struct SnmpValue {
    enum class Type { Integer, Unsigned, Counter64, Text };
    std::vector<uint32_t> name;
    Type type = Type::Integer;
    int64_t integer = 0;  // Integer and Unsigned
    uint64_t counter = 0;
    std::string text;
};
std::vector<SnmpValue> snmp_values(const MonitorSnapshot& snapshot,
                                   std::chrono::steady_clock::time_point now);

// An AgentX subagent of the host's SNMP agent (RFC 2741), through net-snmp's
// agent library. Every net-snmp call happens on a thread of its own, so an
// absent or slow master agent never holds up polling or scrapes; the
// subagent reconnects by itself when the master agent comes back.
class SnmpAgent {
public:
    struct Notification {
        enum class Kind { ModuleAlarm = 1, ModuleAlarmCleared = 2, DeviceLost = 3, DeviceBack = 4 };
        Kind kind = Kind::ModuleAlarm;
        std::string device;
        int module = 16;  // 0-15, or 16 for the device itself
        int level = 0;
    };
    using Logger = std::function<void(const std::string& line, bool warning)>;

    // socket: the master agent's AgentX socket; empty for net-snmp's default.
    SnmpAgent(const SnapshotStore* store, std::string socket, Logger log);
    ~SnmpAgent();
    SnmpAgent(const SnmpAgent&) = delete;
    SnmpAgent& operator=(const SnmpAgent&) = delete;

    void start();
    void stop();
    // From any thread: sent to the master agent as soon as it is reachable;
    // the oldest are dropped beyond a few hundred waiting.
    void notify(const Notification& notification);

private:
    friend struct SnmpAgentAccess;
    void run();
    void wake();
    void send_waiting();
    const std::vector<SnmpValue>& values();
    void set_connected(bool connected);

    const SnapshotStore* store_;
    std::string socket_;
    Logger log_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    int wake_pipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::deque<Notification> waiting_;
    // Used on the agent's thread only.
    std::shared_ptr<const MonitorSnapshot> shown_;
    std::vector<SnmpValue> values_;
    bool connected_ = false;
    bool told_absent_ = false;
};

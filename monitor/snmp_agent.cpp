/*
 * Serves the latest monitor snapshot over SNMP as an AgentX subagent and sends notifications as
 * traps. A single thread, run(), owns net-snmp: it sets the library up, waits on its sockets and a
 * wake-up pipe, and runs its timers. Requests reach handle(), which searches a sorted list of
 * values that is rebuilt when the store holds a new snapshot. Other threads hand over work through
 * notify(), which queues under a mutex and wakes the loop; the queue waits while there is no
 * master agent and is sent on connecting. stop() ends the loop and joins the thread.
 */
#include "monitor/snmp_agent.h"

// net-snmp's headers must come in this order.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>
// clang-format on

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace {

// Passed to init_agent, init_snmp and snmp_shutdown, which must get the same name.
constexpr const char* AppName = "zentar4-monitor";
// net-snmp's default is 15 s; a restarted master agent is found again sooner.
constexpr int PingSeconds = 5;
// Bounds the notifications kept while no master agent is connected; past it the oldest is dropped.
constexpr size_t MaxWaiting = 256;

// Column numbers, as in ZENTAR4-MIB.
enum DeviceColumn {
    // The numbers run on from 2 to 11 and become part of the object names that managers ask for.
    // Put a new column at the end: one inserted in the middle would shift those after it.
    DeviceName = 2,
    DevicePort,
    DeviceIdentifier,
    DeviceConnected,
    DeviceLineUp,
    DeviceFramesSent,
    DeviceFramesReceived,
    DeviceTimeouts,
    DeviceErrors,
    DeviceLastAnswerAge,
};
enum ModuleColumn {
    // Runs from 2 to 7, under the same rule as the device columns.
    ModuleLevel = 2,
    ModulePresent,
    ModuleDiagnostics,
    ModuleInError,
    ModuleFrequency,
    ModuleControl
};
enum AlarmColumn { AlarmRaisedAt = 2, AlarmStatus, AlarmClearedAt };
// The index that stands for the device in the alarm table, where a source of -1 cannot be used
// because parts of an object name are unsigned.
constexpr int DeviceItself = 16;

int64_t truth(bool value) {
    // False is 2 here, not 0, so a plain cast of the bool would send a wrong value.
    return value ? 1 : 2;  // TruthValue
}

// DateAndTime (SNMPv2-TC), in UTC.
std::string date_and_time(int64_t ms) {
    // Splits milliseconds since the epoch into whole seconds and, further down, tenths: 1700 ms is
    // second 1 and 7 tenths.
    const time_t seconds = time_t(ms / 1000);
    tm parts{};
    gmtime_r(&seconds, &parts);
    const int year = parts.tm_year + 1900;
    // The year takes two bytes, high one first: 2024 is 7 and 232, as 7 * 256 + 232 = 2024. The
    // last three bytes are the offset from UTC, plus zero hours and zero minutes.
    const char bytes[11] = {char(year >> 8),
                            char(year & 0xff),
                            char(parts.tm_mon + 1),
                            char(parts.tm_mday),
                            char(parts.tm_hour),
                            char(parts.tm_min),
                            char(parts.tm_sec),
                            char((ms % 1000) / 100),
                            '+',
                            0,
                            0};
    // The length is given because the value holds zero bytes, at which a string made from a bare
    // pointer would end.
    return std::string(bytes, sizeof bytes);
}

// Builds a full object name from the part below the root: under({1, 1, 1, 2, 1}) is the name
// column of the first device.
std::vector<uint32_t> under(std::initializer_list<uint32_t> tail) {
    std::vector<uint32_t> name = zentar_mib_root();
    name.insert(name.end(), tail);
    return name;
}

}  // namespace

// The part before the enterprise number is the standard private enterprises branch. Every object,
// the traps and the handler's registration build on this name, so they move together if it
// changes.
std::vector<uint32_t> zentar_mib_root() {
    return {1, 3, 6, 1, 4, 1, ZentarEnterpriseNumber, 4};
}

std::vector<SnmpValue> snmp_values(const MonitorSnapshot& snapshot,
                                   std::chrono::steady_clock::time_point now) {
    std::vector<SnmpValue> values;
    // Ten device columns and six columns per module; alarms come on top and may make the vector
    // grow.
    values.reserve(snapshot.devices.size() * (10 + ModuleCount * 6));
    const auto add = [&values](std::vector<uint32_t> name, SnmpValue::Type type, int64_t integer,
                               uint64_t counter = 0, std::string text = std::string()) {
        values.push_back(SnmpValue{std::move(name), type, integer, counter, std::move(text)});
    };
    using T = SnmpValue::Type;
    for (size_t i = 0; i < snapshot.devices.size(); ++i) {
        const DeviceSnapshot& d = snapshot.devices[i];
        // Table rows count from 1 and follow the order of the devices in the snapshot, so a change
        // of that order gives a device another row number.
        const uint32_t index = uint32_t(i + 1);
        const auto device = [&](uint32_t column) { return under({1, 1, 1, column, index}); };
        add(device(DeviceName), T::Text, 0, 0, d.name);
        add(device(DevicePort), T::Text, 0, 0, d.port);
        // Reads 0 until an identifier has been received.
        add(device(DeviceIdentifier), T::Unsigned, d.identified ? d.id : 0);
        add(device(DeviceConnected), T::Integer, truth(d.connected));
        add(device(DeviceLineUp), T::Integer, truth(d.line_up));
        add(device(DeviceFramesSent), T::Counter64, 0, d.frames_sent);
        add(device(DeviceFramesReceived), T::Counter64, 0, d.frames_received);
        add(device(DeviceTimeouts), T::Counter64, 0, d.timeouts);
        add(device(DeviceErrors), T::Counter64, 0, d.errors);
        // Whole seconds, rounded down and not below 0; -1 tells a device that has not answered
        // yet. The age is as of now, the time at which this list was built, and does not advance
        // between two snapshots.
        add(device(DeviceLastAnswerAge), T::Integer,
            d.answered
                ? std::max<int64_t>(
                      0,
                      std::chrono::duration_cast<std::chrono::seconds>(now - d.last_answer).count())
                : -1);
        for (uint32_t m = 0; m < uint32_t(ModuleCount); ++m) {
            const ModuleState& s = d.modules[m];
            // The row is named by device and module, the module counted from 0 unlike the device.
            const auto module = [&](uint32_t column) { return under({1, 2, 1, column, index, m}); };
            add(module(ModuleLevel), T::Unsigned, s.level);
            add(module(ModulePresent), T::Integer, truth(s.present));
            add(module(ModuleDiagnostics), T::Integer, truth(s.diagnostics));
            add(module(ModuleInError), T::Integer, truth(s.error));
            // From MHz to whole kHz, with 0.5 added to round: 474.123 gives 474123.
            add(module(ModuleFrequency), T::Unsigned, int64_t(s.frequency_mhz * 1000 + 0.5));
            add(module(ModuleControl), T::Integer, truth(s.control));
        }
        for (const AlarmState& a : d.alarms) {
            const uint32_t source = a.source >= 0 ? uint32_t(a.source) : uint32_t(DeviceItself);
            const auto alarm = [&](uint32_t column) {
                return under({1, 3, 1, column, index, source});
            };
            add(alarm(AlarmRaisedAt), T::Text, 0, 0, date_and_time(a.raised_ms));
            add(alarm(AlarmStatus), T::Integer, a.active ? 1 : 2);
            // An active alarm has no cleared time, so that object is left out: a GET for it finds
            // no instance and a walk passes over it.
            if (!a.active) {
                add(alarm(AlarmClearedAt), T::Text, 0, 0, date_and_time(a.cleared_ms));
            }
        }
    }
    // The loops above add values device by device, but SNMP orders them by column first: column 3
    // of device 1 was added before column 2 of device 2 and belongs after it. Comparing the names
    // part by part gives the SNMP order, and the binary searches in handle() depend on it.
    std::sort(values.begin(), values.end(),
              [](const SnmpValue& a, const SnmpValue& b) { return a.name < b.name; });
    return values;
}

// What net-snmp's callbacks, which are plain functions, reach the agent through.
struct SnmpAgentAccess {
    static const std::vector<SnmpValue>& values(SnmpAgent* agent) { return agent->values(); }
    static void set_connected(SnmpAgent* agent, bool connected) { agent->set_connected(connected); }
};

namespace {

// The number types matter: net-snmp expects a long behind an ASN_INTEGER and takes the size along
// with the pointer. The value is copied into the variable, so the locals may go out of scope.
void set_value(netsnmp_variable_list* variable, const SnmpValue& value) {
    switch (value.type) {
        case SnmpValue::Type::Integer: {
            const long number = long(value.integer);
            snmp_set_var_typed_value(variable, ASN_INTEGER, &number, sizeof number);
            break;
        }
        case SnmpValue::Type::Unsigned: {
            const u_long number = u_long(value.integer);
            snmp_set_var_typed_value(variable, ASN_UNSIGNED, &number, sizeof number);
            break;
        }
        case SnmpValue::Type::Counter64: {
            counter64 number{};
            // net-snmp keeps a 64-bit counter as two halves of 32 bits: 2^32 + 5 becomes high 1
            // and low 5.
            number.high = u_long(value.counter >> 32);
            number.low = u_long(value.counter & 0xffffffffu);
            snmp_set_var_typed_value(variable, ASN_COUNTER64, &number, sizeof number);
            break;
        }
        case SnmpValue::Type::Text:
            snmp_set_var_typed_value(variable, ASN_OCTET_STR, value.text.data(), value.text.size());
            break;
    }
}

// The length counts name parts, not bytes. Converting them to uint32_t allows direct comparison
// with the names in the list.
std::vector<uint32_t> name_of(const netsnmp_variable_list* variable) {
    return std::vector<uint32_t>(variable->name, variable->name + variable->name_length);
}

// net-snmp is one per process, and so is the agent: its callbacks find it
// here. (net-snmp frees the argument a callback is registered with when it
// shuts down, so the agent is never handed to it.)
SnmpAgent* running_agent = nullptr;

int handle(netsnmp_mib_handler*, netsnmp_handler_registration*, netsnmp_agent_request_info* info,
           netsnmp_request_info* requests) {
    // Fetched once per call, so all requests handled together are answered from the same snapshot.
    // The reference remains good throughout, as the list is rebuilt by the next values() call, on
    // this same thread.
    const std::vector<SnmpValue>& values = SnmpAgentAccess::values(running_agent);
    const auto by_name = [](const SnmpValue& v, const std::vector<uint32_t>& name) {
        return v.name < name;
    };
    for (netsnmp_request_info* request = requests; request != nullptr; request = request->next) {
        // A request marked as processed already has its answer, which must not be overwritten.
        if (request->processed) {
            continue;
        }
        netsnmp_variable_list* variable = request->requestvb;
        const std::vector<uint32_t> asked = name_of(variable);
        switch (info->mode) {
            case MODE_GET: {
                // lower_bound finds the first name not below the one asked for, which may be a
                // later one; hence the test for equality.
                const auto found = std::lower_bound(values.begin(), values.end(), asked, by_name);
                if (found != values.end() && found->name == asked) {
                    set_value(variable, *found);
                } else {
                    netsnmp_set_request_error(info, request, SNMP_NOSUCHINSTANCE);
                }
                break;
            }
            case MODE_GETNEXT: {
                // The first name strictly after the one asked for, which itself need not exist:
                // asking for the bare root gives the first value of all. The answer carries the
                // name found, from which the manager's walk goes on.
                const auto next =
                    std::upper_bound(values.begin(), values.end(), asked,
                                     [](const std::vector<uint32_t>& name, const SnmpValue& v) {
                                         return name < v.name;
                                     });
                // Past the last value the request is left alone, and the master
                // agent goes on to the next subtree.
                if (next != values.end()) {
                    // net-snmp's oid type may be wider than uint32_t, so the name is converted
                    // part by part.
                    std::vector<oid> name(next->name.begin(), next->name.end());
                    snmp_set_var_objid(variable, name.data(), name.size());
                    set_value(variable, *next);
                }
                break;
            }
            default:
                netsnmp_set_request_error(info, request, SNMP_ERR_NOTWRITABLE);
                break;
        }
    }
    return SNMP_ERR_NOERROR;
}

// Registered for both the start and the stop event; whatever is not a start counts as
// disconnected.
int on_session(int, int event, void*, void*) {
    SnmpAgentAccess::set_connected(running_agent, event == SNMPD_CALLBACK_INDEX_START);
    return 0;
}

// net-snmp's own messages: kept out of the log, which tells the master
// agent's absence once, in its own words.
int on_log(int, int, void*, void*) {
    return 0;
}

}  // namespace

SnmpAgent::SnmpAgent(const SnapshotStore* store, std::string socket, Logger log)
    : store_(store), socket_(std::move(socket)), log_(std::move(log)) {}

SnmpAgent::~SnmpAgent() {
    stop();
}

// A failed pipe is tolerated: both ends stay at -1, wake() then does nothing, and the loop notices
// new work when its wait of less than two seconds runs out. Both ends are non-blocking, which
// wake() and the draining in run() rely on.
void SnmpAgent::start() {
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_pipe_[0] = wake_pipe_[1] = -1;
    }
    thread_ = std::thread([this] { run(); });
}

void SnmpAgent::stop() {
    // Makes a second call, or one without start(), do nothing; the destructor calls this too.
    if (!thread_.joinable()) {
        return;
    }
    // Set before the wake-up, so that the loop finds it when it tests its condition. The pipe is
    // closed after the join, when the thread can no longer be waiting on it.
    stopping_ = true;
    wake();
    thread_.join();
    for (int& fd : wake_pipe_) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void SnmpAgent::wake() {
    if (wake_pipe_[1] >= 0) {
        const char byte = 1;
        // The result can be ignored: if the pipe is full, the write fails at once, but the unread
        // bytes already make the loop wake up.
        [[maybe_unused]] const ssize_t written = ::write(wake_pipe_[1], &byte, 1);
    }
}

// Can be called from another thread, since it touches just the queue under its mutex and the pipe.
// The wake-up comes after the lock is released, so the loop does not run into a mutex still held.
void SnmpAgent::notify(const Notification& notification) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_.size() >= MaxWaiting) {
            waiting_.pop_front();
        }
        waiting_.push_back(notification);
    }
    wake();
}

const std::vector<SnmpValue>& SnmpAgent::values() {
    std::shared_ptr<const MonitorSnapshot> snapshot = store_->current();
    // Comparing pointers is enough, as a published snapshot is replaced and not changed. Keeping
    // it in shown_ also holds it in memory, so a new one cannot get the same address and pass for
    // the old. There is no lock around the cached list: it belongs to the agent's thread.
    if (snapshot != shown_) {
        shown_ = std::move(snapshot);
        values_ = snmp_values(*shown_, std::chrono::steady_clock::now());
    }
    return values_;
}

void SnmpAgent::set_connected(bool connected) {
    // Repeated reports of the same state end here, so a change is logged once and not at every
    // retry.
    if (connected == connected_) {
        return;
    }
    connected_ = connected;
    // While stopping, the state is still recorded, but the disconnection that shutting down brings
    // is not logged as a lost master agent.
    if (stopping_) {
        return;
    }
    if (connected) {
        told_absent_ = false;
        log_("SNMP: connected to the master agent" +
                 (socket_.empty() ? std::string() : " at " + socket_),
             false);
        send_waiting();
    } else {
        log_("SNMP: the master agent went away; trying again every " + std::to_string(PingSeconds) +
                 " s",
             true);
        told_absent_ = true;
    }
}

void SnmpAgent::send_waiting() {
    // Leaves the queue as it is; set_connected() calls again once there is a master agent.
    if (!connected_) {
        return;
    }
    std::deque<Notification> sending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Takes the whole queue in one step, so notify() is not held up while the traps are sent.
        // They go out in the order they were queued.
        sending.swap(waiting_);
    }
    static const oid trap_oid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};  // snmpTrapOID.0
    for (const Notification& n : sending) {
        // The trap's own name is the root followed by 0 and the kind, so the numbers of the kinds
        // are part of what receivers match on.
        const std::vector<uint32_t> which = under({0, uint32_t(n.kind)});
        const std::vector<oid> notification(which.begin(), which.end());
        // These three objects exist as trap contents alone: snmp_values() lists nothing under 1.4,
        // and a GET for them finds no instance.
        const std::vector<uint32_t> device = under({1, 4, 1, 0});
        const std::vector<uint32_t> module = under({1, 4, 2, 0});
        const std::vector<uint32_t> level = under({1, 4, 3, 0});
        const std::vector<oid> device_name(device.begin(), device.end());
        const std::vector<oid> module_name(module.begin(), module.end());
        const std::vector<oid> level_name(level.begin(), level.end());
        const u_long module_value = u_long(n.module);
        const u_long level_value = u_long(n.level);
        netsnmp_variable_list* variables = nullptr;
        // The trap's identity goes first, ahead of the objects it carries. Name lengths count
        // parts while value lengths count bytes, hence the multiplication for a value that is
        // itself a name.
        snmp_varlist_add_variable(&variables, trap_oid, OID_LENGTH(trap_oid), ASN_OBJECT_ID,
                                  notification.data(), notification.size() * sizeof(oid));
        snmp_varlist_add_variable(&variables, device_name.data(), device_name.size(), ASN_OCTET_STR,
                                  n.device.data(), n.device.size());
        snmp_varlist_add_variable(&variables, module_name.data(), module_name.size(), ASN_UNSIGNED,
                                  &module_value, sizeof module_value);
        snmp_varlist_add_variable(&variables, level_name.data(), level_name.size(), ASN_UNSIGNED,
                                  &level_value, sizeof level_value);
        send_v2trap(variables);
        // send_v2trap does not take over the list, so it is freed here after each trap.
        snmp_free_varbind(variables);
    }
}

void SnmpAgent::run() {
    // Makes this process a subagent that connects to a master agent, instead of one that answers
    // SNMP itself. The role and the socket have to be set before init_agent reads them.
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    if (!socket_.empty()) {
        netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET,
                              socket_.c_str());
    }
    // Nothing of the host's SNMP configuration or state is read or written,
    // and no signal is used: this thread drives net-snmp's timers itself.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
    // Turns off net-snmp's own log outputs and sends its messages to the logging callback instead,
    // where on_log drops them.
    snmp_disable_log();
    snmp_enable_calllog();
    // Must be set before the callbacks are registered and the library starts, since on_session and
    // handle() use it without a test for null.
    running_agent = this;
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, on_log, nullptr);
    snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, on_session,
                           nullptr);
    snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP, on_session,
                           nullptr);

    init_agent(AppName);
    // After init_agent, which sets net-snmp's own default.
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                       PingSeconds);
    const std::vector<uint32_t> root = zentar_mib_root();
    const std::vector<oid> root_oid(root.begin(), root.end());
    // One handler takes the whole subtree under the root. It is registered as read-only, matching
    // handle(), which implements GET and GETNEXT.
    netsnmp_handler_registration* registration = netsnmp_create_handler_registration(
        "zentar4", handle, root_oid.data(), root_oid.size(), HANDLER_CAN_RONLY);
    netsnmp_register_handler(registration);
    init_snmp(AppName);
    // A connection made during the initialisation above has already been reported through
    // on_session, so this message is for a start without a master agent.
    if (!connected_) {
        log_("SNMP: no master agent at " +
                 (socket_.empty() ? std::string("net-snmp's default "
                                                "AgentX socket")
                                  : socket_) +
                 " yet; trying again every " + std::to_string(PingSeconds) + " s",
             true);
        told_absent_ = true;
    }

    while (!stopping_) {
        int count = 0;
        int block = 0;
        fd_set readable;
        FD_ZERO(&readable);
        // One second is the longest wait offered to net-snmp, which shortens it when one of its
        // timers is due earlier.
        timeval timeout{1, 0};
        snmp_select_info(&count, &readable, &timeout, &block);
        if (block != 0 || timeout.tv_sec > 1) {
            timeout = timeval{1, 0};
        }
        if (wake_pipe_[0] >= 0) {
            // Added after snmp_select_info has filled the set and the count. select needs the
            // highest descriptor plus one, so the count is raised if the pipe's is higher.
            FD_SET(wake_pipe_[0], &readable);
            count = std::max(count, wake_pipe_[0] + 1);
        }
        const int ready = ::select(count, &readable, nullptr, nullptr, &timeout);
        if (ready > 0) {
            if (wake_pipe_[0] >= 0 && FD_ISSET(wake_pipe_[0], &readable)) {
                char drain[64];
                // Reads until the pipe is empty, so many wake-ups cost one turn of the loop. The
                // read end is non-blocking; otherwise the last read would hang here.
                while (::read(wake_pipe_[0], drain, sizeof drain) > 0) {
                }
                // Leaves net-snmp with its own descriptors alone in the set.
                FD_CLR(wake_pipe_[0], &readable);
            }
            snmp_read(&readable);
        } else if (ready == 0) {
            // Runs when nothing arrived in time and lets net-snmp resend or give up overdue
            // requests. If select fails, for instance when interrupted by a signal, neither branch
            // runs, as the set then holds nothing usable.
            snmp_timeout();
        }
        // With signals turned off above, net-snmp's timers fire from here. They include the ping
        // that detects a lost master agent and the attempts to reconnect, so the loop must keep
        // coming round.
        run_alarms();
        netsnmp_check_outstanding_agent_requests();
        // Sends what notify() queued since the last turn; the wake-up it wrote is what brought the
        // loop here without delay.
        send_waiting();
    }
    // Done on this same thread, after the loop, so no request is being handled while the library
    // closes its session.
    snmp_shutdown(AppName);
}

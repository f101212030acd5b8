/*
 * Runs one or more simulated devices as a command-line program. The options are read and checked
 * before a device is made; then each device is set up, started on its line and announced on
 * standard output, and a failed start ends the whole run. After that a single event loop serves
 * the devices, the timed unplugging and the commands from standard input, which go through
 * run_line() to run_command() for each device addressed. Replies go to standard output and
 * rejections to standard error.
 */
#include <sys/resource.h>
#include <unistd.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

#include "device/termination.h"
#include "simulator/device_simulator.h"
#include "version.h"

namespace {

// One stream for the whole program, so that text from different places keeps its order. Writers
// end with Qt::endl, which flushes, so a program reading through a pipe gets each line at once.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

// Base 0 lets the prefix choose: 0x10 is 16, and a leading zero means octal, so 010 is 8. The text
// is read as 64 bits, so a number too large for 32 is refused instead of wrapped. On failure
// *value is untouched, which lets callers put a default there first.
bool parse_number(const QString& text, uint32_t max, uint32_t* value) {
    bool ok = false;
    const uint64_t v = text.toULongLong(&ok, 0);
    if (!ok || v > max) {
        return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

// Goes through a value of its own, so *module changes only when the text is a valid index.
bool parse_module(const QString& text, int* module) {
    uint32_t value = 0;
    if (!parse_number(text, ModuleCount - 1, &value)) {
        return false;
    }
    *module = int(value);
    return true;
}

// Exactly "on" or "off" in lower case; an empty text, as from a missing word, is refused.
bool parse_on_off(const QString& text, bool* value) {
    if (text != "on" && text != "off") {
        return false;
    }
    *value = text == "on";
    return true;
}

// The simulator itself takes any byte as a level; this limit belongs to the commands and options,
// and matches the range the changing levels are clamped to.
constexpr uint32_t MaxLevel = 4;
// The flap limits hold for both the command and the option, and their messages spell the same
// numbers out. The upper one is an hour.
constexpr uint32_t MinFlapMs = 10;
constexpr uint32_t MaxFlapMs = 3600000;
constexpr uint32_t MaxDevices = 1024;

// Shown by --help and again after an unknown command, so the list has to match usage_of() and the
// branches of run_command().
const char* const commands_help =
    "Commands on standard input, one a line:\n"
    "  silent | answer            stop answering, answer again\n"
    "  late <ms>                  answer that much later (0: on time)\n"
    "  noise on|off               noise bytes before every answer\n"
    "  split on|off               answers one byte per write\n"
    "  checksum | wrong-type | overlong | short | truncated\n"
    "                             spoil the next answer this way\n"
    "  echo on|off                send every received byte back (with 'silent': a loopback)\n"
    "  reject on|off              reject written configurations\n"
    "  garbage on|off             send random bytes (from the seed) and answer nothing\n"
    "  unplug | replug            the device goes away, comes back behind the same link\n"
    "  id <n>                     answer this identifier\n"
    "  level <module> <0-4>       keep one module (0 to 15) at this level\n"
    "  present <module> on|off    install or remove one module\n"
    "  diag <module> on|off       switch one module's diagnostic on or off\n"
    "  flap <module> [<ms>|off]   drop one module to level 0 and back every <ms>\n"
    "                             (default 200, from 10), or stop that\n"
    "  requests                   print the requests received since the last 'requests', each\n"
    "                             as <ms since start>:<frame in hex>, and forget them\n"
    "With --count, a command that starts with a device's number is for that device alone\n"
    "(3 unplug); any other is for every device.\n"
    "A module is in error while it is installed, its diagnostic is on and its level is 0.\n"
    "Presence and diagnostic belong to the configuration, which zentar4 reads when it\n"
    "identifies the device or is told to read it.\n";

// How each command is written, for the message that rejects a malformed one.
QString usage_of(const QString& verb) {
    // This is also the table of known commands: a verb that is not here is unknown. run_command()
    // counts the words before the first comma to find how many a command takes, so a new entry
    // needs one word per argument there and its explanations after the comma.
    static const QHash<QString, QString> usage{
        {"silent", "silent"},
        {"answer", "answer"},
        {"late", "late <ms>, ms from 0 to 60000"},
        {"noise", "noise on|off"},
        {"split", "split on|off"},
        {"reject", "reject on|off"},
        {"echo", "echo on|off"},
        {"garbage", "garbage on|off"},
        {"checksum", "checksum"},
        {"wrong-type", "wrong-type"},
        {"overlong", "overlong"},
        {"short", "short"},
        {"truncated", "truncated"},
        {"unplug", "unplug"},
        {"replug", "replug"},
        {"id", "id <n>, n from 0 to 65535"},
        {"level", "level <module> <level>, module from 0 to 15, level from 0 to 4"},
        {"present", "present <module> on|off, module from 0 to 15"},
        {"diag", "diag <module> on|off, module from 0 to 15"},
        {"flap", "flap <module> [<ms>|off], module from 0 to 15, ms from 10 to 3600000"},
        {"requests", "requests"},
    };
    // An empty string for a verb that is not in the table.
    return usage.value(verb);
}

// The text "ok" has a meaning of its own: run_line() folds repeated ones into one. An empty text
// prints nothing.
struct Reply {
    bool ok;
    QString text;
    // The words make no command: they would fail on any device alike.
    bool malformed = false;
};

// One command for one device; `name` is how its replies call it. A rejected
// command changes nothing.
Reply run_command(DeviceSimulator& sim, const QString& line, const QString& name) {
    // Runs of blanks count as one, so extra spaces or tabs in a line do no harm.
    const QStringList words = line.simplified().split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        return {true, QString()};
    }
    const QString& verb = words[0];
    const QString usage = usage_of(verb);
    if (usage.isEmpty()) {
        // Marked malformed, so that the whole help is printed once and not again for each device.
        return {false, QStringLiteral("unknown command '%1'\n").arg(verb) + commands_help, true};
    }
    // The usage names every word a command takes; optional ones are in brackets.
    const int most = usage.section(',', 0, 0).count(' ') + 1;
    // A missing word reads as empty. The parsers refuse that, so a command with too few words is
    // rejected without a count of its own, while 'flap' takes it as the default period.
    const QString arg = words.value(1);
    const QString arg2 = words.value(2);
    bool flag = false;
    uint32_t number = 0;
    int module = 0;
    // Made up front, because several branches below end with it.
    const Reply rejected{
        false, QStringLiteral("rejected '%1'; usage: %2").arg(line.simplified(), usage), true};
    // For 'level' the usage before the comma is "level <module> <level>", two spaces and so three
    // words at most; a fourth is refused instead of ignored.
    if (words.size() > most) {
        return rejected;
    }
    // Each branch calls the simulator only after its words have been parsed, which is what keeps a
    // rejected command from changing anything.
    bool ok = true;
    if (verb == "silent") {
        // Given without a count, so the silence lasts until another fault or 'answer' replaces it.
        sim.set_fault(DeviceSimulator::Fault::Silent);
    } else if (verb == "answer") {
        // This also cancels a spoiled answer that was asked for but not yet sent.
        sim.set_fault(DeviceSimulator::Fault::None);
    } else if (verb == "late") {
        ok = parse_number(arg, 60000, &number);
        if (ok) {
            sim.set_answer_delay(int(number));
        }
    } else if (verb == "noise" || verb == "split" || verb == "reject" || verb == "echo" ||
               verb == "garbage") {
        ok = parse_on_off(arg, &flag);
        if (!ok) {
            return rejected;
        }
        if (verb == "noise") {
            sim.set_noise(flag);
        } else if (verb == "split") {
            sim.set_split(flag);
        } else if (verb == "reject") {
            sim.set_reject_config(flag);
        } else if (verb == "garbage") {
            sim.set_garbage(flag);
        } else {
            sim.set_echo(flag);
        }
    } else if (verb == "checksum") {
        // A count of 1 spoils a single answer. It replaces the current fault, so after 'silent'
        // one of these gives one spoiled answer and normal ones from then on.
        sim.set_fault(DeviceSimulator::Fault::BadChecksum, 1);
    } else if (verb == "wrong-type") {
        sim.set_fault(DeviceSimulator::Fault::WrongType, 1);
    } else if (verb == "overlong") {
        sim.set_fault(DeviceSimulator::Fault::OverlongCount, 1);
    } else if (verb == "short") {
        sim.set_fault(DeviceSimulator::Fault::ShortPayload, 1);
    } else if (verb == "truncated") {
        sim.set_fault(DeviceSimulator::Fault::Truncated, 1);
    } else if (verb == "unplug") {
        // Unplugging a device that is already out does nothing and still replies "ok".
        sim.unplug();
    } else if (verb == "replug") {
        // Not marked malformed: the words are fine and only this device failed, so run_line() goes
        // on with the others.
        if (!sim.replug()) {
            return {false, QStringLiteral("replug failed: ") + sim.error_string()};
        }
        // The reply names the port again, since a pseudo-terminal without a link may come back
        // under another name.
        return {true, QStringLiteral("%1 on %2").arg(name, sim.port_name())};
    } else if (verb == "id") {
        ok = parse_number(arg, 0xFFFF, &number);
        if (ok) {
            sim.set_id(static_cast<uint16_t>(number));
        }
    } else if (verb == "level") {
        // The module is parsed first and the level only if that worked; the device is touched when
        // both are good.
        ok = parse_module(arg, &module) && parse_number(arg2, MaxLevel, &number);
        if (ok) {
            sim.set_module_level(module, static_cast<byte>(number));
        }
    } else if (verb == "present" || verb == "diag") {
        // The two commands take the same words and differ only in the setter they reach.
        ok = parse_module(arg, &module) && parse_on_off(arg2, &flag);
        if (ok && verb == "present") {
            sim.set_module_present(module, flag);
        } else if (ok) {
            sim.set_module_diagnostic(module, flag);
        }
    } else if (verb == "requests") {
        // One line per device, so that a program driving many of them can
        // tell each one's pace from the times.
        QString text = name + QStringLiteral(" requests");
        for (const DeviceSimulator::Request& r : sim.requests()) {
            text += QStringLiteral(" %1:%2").arg(r.at_ms).arg(QString::fromLatin1(r.frame.toHex()));
        }
        // No request can slip in between printing and clearing, because both happen within one
        // turn of the event loop that also delivers the requests.
        sim.clear_requests();
        return {true, text};
    } else if (verb == "flap") {
        ok = parse_module(arg, &module);
        // Looked at before the number, as "off" would fail to parse as one.
        if (ok && arg2 == "off") {
            sim.stop_flapping(module);
        } else if (ok) {
            // Stands when no period is given. A number that parses but lies below 10 is still
            // refused.
            number = DeviceSimulator::DefaultFlapMs;
            ok = arg2.isEmpty() || (parse_number(arg2, MaxFlapMs, &number) && number >= MinFlapMs);
            if (ok) {
                sim.start_flapping(module, int(number));
            }
        }
    }
    return ok ? Reply{true, QStringLiteral("ok")} : rejected;
}

// The devices a process serves and how its messages name them: "device"
// while it serves one as it always did, "device <n>" once --count is given.
struct Devices {
    // Held by pointer, because a QObject cannot be moved and the handlers set up in main() keep
    // plain pointers that must survive the growth of the list.
    std::vector<std::unique_ptr<DeviceSimulator>> list;
    // True whenever --count was given, even as 1, so a program that passes it gets the same form
    // of messages for each number of devices.
    bool numbered = false;

    QString name(size_t index) const {
        return numbered ? QStringLiteral("device %1").arg(index) : QStringLiteral("device");
    }
};

// One line from standard input: a command for every device, or for one when
// it starts with the device's number ("3 unplug").
std::vector<Reply> run_line(const Devices& devices, const QString& line) {
    // The first word decides: no command begins with a digit, so a number there can only be a
    // device.
    QStringList words = line.simplified().split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        return {};
    }
    size_t first = 0;
    size_t last = devices.list.size();
    bool numbered = false;
    // Always decimal here, unlike the numbers parse_number() reads: "010" is device 10.
    const uint index = words[0].toUInt(&numbered, 10);
    if (numbered) {
        // Subtracting 1 for the message cannot wrap, as main() makes at least one device before it
        // reads commands.
        if (index >= devices.list.size()) {
            return {{false,
                     QStringLiteral("rejected '%1': no device %2, they are 0 to %3")
                         .arg(line.simplified())
                         .arg(index)
                         .arg(devices.list.size() - 1),
                     true}};
        }
        if (words.size() == 1) {
            return {{false,
                     QStringLiteral("rejected '%1': a device number needs a command")
                         .arg(line.simplified()),
                     true}};
        }
        // The loop below runs over a half-open range: for "3 unplug" it is 3 to 4, without a
        // number it is the whole list.
        first = index;
        last = index + 1;
        words.removeFirst();
    }
    const QString command = words.join(' ');
    std::vector<Reply> replies;
    for (size_t i = first; i < last; ++i) {
        Reply reply = run_command(*devices.list[i], command, devices.name(i));
        // The first device addressed already shows it, since it depends on the words alone. One
        // message then stands for all of them, and no device has been changed.
        if (reply.malformed) {
            return {reply};
        }
        // Only the failure text needs the name added, to tell which of several devices it came
        // from.
        if (!reply.ok && devices.numbered) {
            reply.text = devices.name(i) + ": " + reply.text;
        }
        // An "ok" is kept only as the first reply. Three devices that succeed give one "ok"; if
        // the first fails and the other two succeed, only the failure is reported. Replies with a
        // text of their own, as from 'requests', are kept for each device.
        if (reply.text != QLatin1String("ok") || replies.empty()) {
            replies.push_back(reply);
        }
    }
    return replies;
}

// Each device a pseudo-terminal, and each of those two descriptors; the
// default soft limit of 1024 leaves a few hundred devices without.
void raise_open_files_limit(size_t devices) {
    // A best effort: if the limit cannot be read or raised, the program goes on, and a device that
    // then finds no descriptor fails at its own start.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    // Three for each device leaves room beyond its pseudo-terminal, and 64 covers the rest of the
    // process: 1024 devices ask for 3136.
    const rlim_t needed = rlim_t(devices) * 3 + 64;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        // Goes straight to the hard limit, the most a process may give itself without privileges,
        // even if that is less than needed.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// "<module>=<value>" of the per-module options.
bool split_module_option(const QString& text, int* module, QString* value) {
    // "3=off" gives module 3 and "off". Without an equals sign, or with nothing after it, the
    // value is empty: --flap takes that as its default period, while the other options refuse it.
    const int equals = text.indexOf('=');
    if (equals < 0) {
        *value = QString();
        return parse_module(text, module);
    }
    *value = text.mid(equals + 1);
    return parse_module(text.left(equals), module);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("zentar4-sim");
    QCoreApplication::setApplicationVersion(QStringLiteral(ZENTAR_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stands in for the ZENTAR-4 demodulator on a serial line.\n"
                       "Opens a pseudo-terminal, prints the path of its slave side (the port to\n"
                       "open in zentar4) and answers the device protocol on it until interrupted\n"
                       "(Ctrl+C or SIGTERM), then removes its link.\n\n") +
        commands_help);
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption link({"l", "link"},
                                  "Make a symbolic link to the pseudo-terminal at <path>, a "
                                  "stable port name that survives unplug/replug. An existing "
                                  "symbolic link there is replaced; any other file is left alone.",
                                  "path");
    const QCommandLineOption serial(
        "serial",
        "Answer on the real serial port <port> (null-modem cable) instead of a pseudo-terminal.",
        "port");
    const QCommandLineOption tcp(
        "tcp",
        "Serve the device on TCP port <[host:]port> instead of a pseudo-terminal, as a serial "
        "server in raw mode does (host: an IP address, default 127.0.0.1; port 0: any free "
        "one). One client at a time; a new one takes the line over.",
        "[host:]port");
    const QCommandLineOption rfc2217(
        "rfc2217",
        "With --tcp: speak Telnet with COM port control (RFC 2217), as a serial server in "
        "telnet mode does.");
    const QCommandLineOption tcp_delay(
        "tcp-delay",
        "With --tcp: hold the TCP traffic <ms> milliseconds in each direction, as a serial "
        "server far away would (a request's round trip grows by twice that).",
        "ms");
    // The default lets the value be parsed whether or not the option was given; isSet() still
    // tells the two cases apart, and the numbering of devices depends on that.
    const QCommandLineOption count(
        "count",
        "Serve <n> devices at once (1 to 1024), each on a pseudo-terminal of its own, its "
        "link named <path> of --link followed by its number (0 to n-1); with --tcp each on "
        "its own port, port+0 to port+n-1 (port 0: any free ones). Device i answers the "
        "identifier --id + i and has levels of its own. A command on standard input that "
        "starts with a device's number is for that device alone (3 unplug); any other is for "
        "all of them.",
        "n", "1");
    const QCommandLineOption id(
        "id", "Device identifier to answer, decimal or 0x-hex (default 0x0401).", "n", "0x0401");
    const QCommandLineOption immediate(
        "immediate", "Answer at once instead of at the pace of a 19200-baud line.");
    const QCommandLineOption late("late", "Answer every request <ms> milliseconds late.", "ms",
                                  "0");
    const QCommandLineOption silent("silent",
                                    "Start without answering (see the command 'answer').");
    const QCommandLineOption noise("noise", "Send noise bytes before every answer.");
    const QCommandLineOption split("split", "Send answers one byte per write.");
    const QCommandLineOption checksum("bad-checksum", "Spoil the checksum of every answer.");
    const QCommandLineOption wrong_type(
        "wrong-type",
        "Answer every request with a frame of another type (configuration for levels).");
    const QCommandLineOption overlong("overlong",
                                      "Send every answer with an over-long count byte.");
    const QCommandLineOption reject("reject", "Reject every written configuration.");
    const QCommandLineOption echo("echo",
                                  "Send every received byte back, as a line with local echo; "
                                  "with --silent the line only echoes, as a loopback plug.");
    const QCommandLineOption garbage(
        "garbage",
        "Answer nothing and send random bytes instead, at the line's speed (as fast as the "
        "client takes them over TCP); the same --seed gives the same bytes.");
    const QCommandLineOption period("levels-period",
                                    "Change the levels every <ms> milliseconds; 0 keeps them fixed "
                                    "(default 1000).",
                                    "ms", "1000");
    const QCommandLineOption seed(
        "seed", "Seed of the level changes, the noise and the random bytes (default 1).", "n", "1");
    const QCommandLineOption unplug_after("unplug-after",
                                          "Unplug the device <s> seconds after the start.", "s");
    const QCommandLineOption replug_after("replug-after",
                                          "Plug it in again <s> seconds after unplugging.", "s");
    const QCommandLineOption module_level(
        "level",
        "Keep module <module> (0 to 15) at <level> (0 to 4), whatever the levels period. "
        "May be given for several modules.",
        "module=level");
    const QCommandLineOption module_present(
        "present",
        "Install (on) or remove (off) module <module>. May be given for several modules.",
        "module=on|off");
    const QCommandLineOption module_diagnostic(
        "diag",
        "Switch the diagnostic of module <module> on or off. May be given for several modules.",
        "module=on|off");
    const QCommandLineOption module_flap(
        "flap",
        "Drop module <module> to level 0 and bring it back every <ms> milliseconds (default "
        "200, from 10): installed with its diagnostic on, it goes in and out of error. May be "
        "given for several modules.",
        "module[=ms]");
    const QCommandLineOption verbose("verbose", "Print every request received.");
    parser.addOptions({count,
                       link,
                       serial,
                       tcp,
                       rfc2217,
                       tcp_delay,
                       id,
                       immediate,
                       late,
                       silent,
                       noise,
                       split,
                       checksum,
                       wrong_type,
                       overlong,
                       reject,
                       echo,
                       garbage,
                       period,
                       seed,
                       unplug_after,
                       replug_after,
                       module_level,
                       module_present,
                       module_diagnostic,
                       module_flap,
                       verbose});
    // Ends the process by itself for --help, --version and unknown options, so the code below sees
    // only known ones.
    parser.process(app);

    QTextStream err(stderr);
    // Prints the message and gives back the exit code, so that a check can end main() with a
    // single return.
    const auto fail = [&](const QString& text) {
        err << "zentar4-sim: " << text << Qt::endl;
        return 2;
    };

    // A scratch value shared by the checks below; each result has to be copied out before the next
    // number is parsed.
    uint32_t number = 0;
    if (!parse_number(parser.value(count), MaxDevices, &number) || number == 0) {
        return fail(QStringLiteral("--count needs a number from 1 to %1").arg(MaxDevices));
    }
    const size_t devices_wanted = number;
    if (!parse_number(parser.value(id), 0xFFFF, &number)) {
        return fail("--id needs a number from 0 to 65535");
    }
    const uint32_t first_id = number;
    // Identifiers are cast to 16 bits later, so the last one must fit: starting at 65535, one
    // device is accepted and two are refused instead of wrapping to 0.
    if (first_id + devices_wanted - 1 > 0xFFFF) {
        return fail("--id and --count give identifiers beyond 65535");
    }
    if (!parse_number(parser.value(late), 60000, &number)) {
        return fail("--late needs milliseconds from 0 to 60000");
    }
    const int late_ms = int(number);
    // 0 is accepted and keeps the levels fixed.
    if (!parse_number(parser.value(period), 3600000, &number)) {
        return fail("--levels-period needs milliseconds");
    }
    const int period_ms = int(number);
    if (!parse_number(parser.value(seed), 0xFFFFFFFFU, &number)) {
        return fail("--seed needs a number");
    }
    const uint32_t first_seed = number;
    // Collected here because no device exists yet, then applied to each one in the order given, so
    // the last option for a module wins.
    std::vector<std::pair<int, byte>> levels_set;
    for (const QString& value : parser.values(module_level)) {
        int module = 0;
        QString level_text;
        if (!split_module_option(value, &module, &level_text) ||
            !parse_number(level_text, MaxLevel, &number)) {
            return fail("--level needs <module>=<level>, module from 0 to 15, level from 0 to 4");
        }
        levels_set.emplace_back(module, static_cast<byte>(number));
    }
    std::vector<std::pair<int, bool>> presence_set;
    std::vector<std::pair<int, bool>> diagnostic_set;
    // Both options take the same form, so one loop reads them. The pointer to the option picks the
    // list its values go to and the name in the message.
    for (const auto* option : {&module_present, &module_diagnostic}) {
        for (const QString& value : parser.values(*option)) {
            int module = 0;
            QString state;
            bool on = false;
            if (!split_module_option(value, &module, &state) || !parse_on_off(state, &on)) {
                return fail(QStringLiteral("--%1 needs <module>=on|off, module from 0 to 15")
                                .arg(option->names().first()));
            }
            (option == &module_present ? presence_set : diagnostic_set).emplace_back(module, on);
        }
    }
    std::vector<std::pair<int, int>> flaps;
    for (const QString& value : parser.values(module_flap)) {
        int module = 0;
        QString period_text;
        // Set anew for each option, because number still holds the period of the one before.
        number = DeviceSimulator::DefaultFlapMs;
        if (!split_module_option(value, &module, &period_text) ||
            (!period_text.isEmpty() &&
             (!parse_number(period_text, MaxFlapMs, &number) || number < MinFlapMs))) {
            return fail("--flap needs <module>[=ms], module from 0 to 15, ms from 10 to 3600000");
        }
        flaps.emplace_back(module, int(number));
    }
    uint32_t unplug_s = 0;
    uint32_t replug_s = 0;
    // At most a day, 86400 seconds, which as 86400000 milliseconds still fits the int the timer
    // takes.
    if (parser.isSet(unplug_after) && !parse_number(parser.value(unplug_after), 86400, &unplug_s)) {
        return fail("--unplug-after needs seconds");
    }
    if (parser.isSet(replug_after) && !parse_number(parser.value(replug_after), 86400, &replug_s)) {
        return fail("--replug-after needs seconds");
    }
    // Each of the three chooses what the device is served on, so at most one may be given; with
    // none of them it is a pseudo-terminal without a link.
    if (int(parser.isSet(serial)) + int(parser.isSet(link)) + int(parser.isSet(tcp)) > 1) {
        return fail("--serial, --link and --tcp exclude each other");
    }
    if (parser.isSet(serial) && devices_wanted > 1) {
        return fail("--serial serves one device; --count needs a pseudo-terminal or --tcp");
    }
    QString tcp_host = QStringLiteral("127.0.0.1");
    uint32_t tcp_port = 0;
    if (parser.isSet(tcp)) {
        QString address = parser.value(tcp);
        // The last colon separates the port, because an IPv6 host has colons of its own. Without a
        // colon the whole text is the port and the host stays at its default.
        const int colon = address.lastIndexOf(':');
        if (colon >= 0) {
            tcp_host = address.left(colon);
            // Brackets around an IPv6 host only serve to set it off from the port, so they are
            // taken off here.
            if (tcp_host.startsWith('[') && tcp_host.endsWith(']')) {
                tcp_host = tcp_host.mid(1, tcp_host.size() - 2);
            }
            address = address.mid(colon + 1);
        }
        if (!parse_number(address, 65535, &tcp_port)) {
            return fail("--tcp needs [host:]port, the port a number from 0 to 65535");
        }
        // Port 0 is exempt, since each device then gets a free port and nothing is counted up.
        // Otherwise the last port must fit: 65530 with 6 devices ends at 65535, and with 7 it is
        // refused.
        if (tcp_port != 0 && tcp_port + devices_wanted - 1 > 65535) {
            return fail("--tcp and --count give ports beyond 65535");
        }
    }

    // Refused rather than ignored, so that nobody takes a pseudo-terminal for a Telnet line.
    if (parser.isSet(rfc2217) && !parser.isSet(tcp)) {
        return fail("--rfc2217 needs --tcp");
    }
    uint32_t tcp_delay_ms = 0;
    if (parser.isSet(tcp_delay)) {
        if (!parser.isSet(tcp)) {
            return fail("--tcp-delay needs --tcp");
        }
        if (!parse_number(parser.value(tcp_delay), 60000, &tcp_delay_ms)) {
            return fail("--tcp-delay needs milliseconds from 0 to 60000");
        }
    }

    Devices devices;
    devices.numbered = parser.isSet(count);
    // Done before the first line opens, since the devices take their descriptors in the loop
    // below.
    raise_open_files_limit(devices_wanted);
    for (size_t i = 0; i < devices_wanted; ++i) {
        devices.list.push_back(std::make_unique<DeviceSimulator>());
        DeviceSimulator& sim = *devices.list.back();
        if (devices.numbered) {
            // Each its own levels, fixed or changing.
            std::array<byte, ModuleCount> levels = DeviceSimulator::initial_levels();
            // Turns the starting levels by the device's number: device 0 begins 4, 3, 2 and device
            // 1 begins 3, 2, 4. After 16 devices the pattern repeats.
            std::rotate(levels.begin(), levels.begin() + i % ModuleCount, levels.end());
            // Has to come first: set_levels() releases modules held at a level and clears the
            // period, so it would undo the period and the --level options set below.
            sim.set_levels(levels);
        }
        sim.set_id(static_cast<uint16_t>(first_id + i));
        sim.set_answer_delay(late_ms);
        sim.set_levels_period(period_ms);
        // A different seed for each device makes their levels, noise and random bytes differ,
        // while the same --seed repeats the same run. The sum may wrap, which does no harm to a
        // seed.
        sim.set_seed(first_seed + uint32_t(i));
        sim.set_paced(!parser.isSet(immediate));
        sim.set_noise(parser.isSet(noise));
        sim.set_split(parser.isSet(split));
        sim.set_reject_config(parser.isSet(reject));
        sim.set_echo(parser.isSet(echo));
        // One device has one fault at a time, so of several such options the first in this order
        // counts. They are set without a count and last until a command replaces them.
        if (parser.isSet(silent)) {
            sim.set_fault(DeviceSimulator::Fault::Silent);
        } else if (parser.isSet(checksum)) {
            sim.set_fault(DeviceSimulator::Fault::BadChecksum);
        } else if (parser.isSet(wrong_type)) {
            sim.set_fault(DeviceSimulator::Fault::WrongType);
        } else if (parser.isSet(overlong)) {
            sim.set_fault(DeviceSimulator::Fault::OverlongCount);
        }
        for (const auto& [module, level] : levels_set) {
            sim.set_module_level(module, level);
        }
        for (const auto& [module, on] : presence_set) {
            sim.set_module_present(module, on);
        }
        for (const auto& [module, on] : diagnostic_set) {
            sim.set_module_diagnostic(module, on);
        }
        // Each module starts in its dropped phase, so it reports level 0 from the start.
        for (const auto& [module, flap_ms] : flaps) {
            sim.start_flapping(module, flap_ms);
        }
        // Set before the start, because start_tcp() hands them to the line before opening it. On
        // other lines they have no effect.
        sim.set_telnet(parser.isSet(rfc2217));
        sim.set_tcp_delay(int(tcp_delay_ms));

        bool started = false;
        if (parser.isSet(serial)) {
            started = sim.start_serial(parser.value(serial));
        } else if (parser.isSet(tcp)) {
            // With a port of 0 each device asks for a free one of its own; with 5000, device 2
            // listens on 5002.
            started =
                sim.start_tcp(tcp_host, static_cast<quint16>(tcp_port == 0 ? 0 : tcp_port + i));
        } else {
            const QString path = parser.value(link);
            // With --count the number is added to the path even for a single device, so "dev"
            // becomes "dev0". An empty path stays empty and makes no link.
            started = sim.start_pty(devices.numbered && !path.isEmpty() ? path + QString::number(i)
                                                                        : path);
        }
        if (!started) {
            // Copied before the list is cleared, because sim refers to a device in that list.
            const QString error = sim.error_string();
            // The devices already made go away with their links.
            devices.list.clear();
            return fail(devices.numbered ? QStringLiteral("device %1: %2").arg(i).arg(error)
                                         : error);
        }
        // Switched on after the start, since it tries to write its first bytes at once and needs
        // an open line for that.
        sim.set_garbage(parser.isSet(garbage));
    }
    // Printed only when every device is up, so a program that waits for these lines can open the
    // ports at once, and a failed start leaves no half list.
    for (size_t i = 0; i < devices.list.size(); ++i) {
        const DeviceSimulator& sim = *devices.list[i];
        out() << "zentar4-sim: " << devices.name(i) << " on " << sim.port_name();
        // The port name is then the link, so the pseudo-terminal behind it is shown as well.
        if (parser.isSet(link)) {
            out() << " (" << sim.slave_path() << ")";
        }
        out() << Qt::endl;
    }

    TerminationSignals termination;

    // Standard input is watched from the event loop, because a read that waited for a command
    // would hold up the answers of the devices.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Keeps the beginning of a line whose end has not arrived yet.
    QByteArray pending_input;
    QObject::connect(&input, &QSocketNotifier::activated, [&]() {
        char buffer[256];
        // One read each time: a second could block when nothing is left. If more is waiting, the
        // notifier fires again.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // At the end of input the descriptor stays readable, so the notifier would fire without
        // pause. The devices run on; a last line without a line feed is not carried out.
        if (n <= 0) {
            // End of input (or none at all, as under a service manager): stop watching it.
            input.setEnabled(false);
            return;
        }
        pending_input.append(buffer, int(n));
        int end;
        // One read may bring several commands, or only the end of one. They are carried out in
        // order.
        while ((end = pending_input.indexOf('\n')) >= 0) {
            // Text is decoded only once a line is complete, so a character of several bytes that
            // was split between two reads is still read correctly.
            const std::vector<Reply> replies =
                run_line(devices, QString::fromLocal8Bit(pending_input.left(end)));
            pending_input.remove(0, end + 1);
            for (const Reply& reply : replies) {
                if (!reply.ok) {
                    err << "zentar4-sim: " << reply.text << Qt::endl;
                } else if (!reply.text.isEmpty()) {
                    out() << reply.text << Qt::endl;
                }
            }
        }
    });

    // Done after the start loop, when the list no longer changes. The plain pointers kept by the
    // handlers are good until the list is cleared at the end.
    for (size_t i = 0; i < devices.list.size(); ++i) {
        DeviceSimulator* sim = devices.list[i].get();
        const QString name = devices.name(i);
        if (parser.isSet(verbose)) {
            const QString who = devices.numbered ? name + ' ' : QString();
            // The handler goes away with the device that sends the signal, and it holds its own
            // copy of the name, as the loop's variable is gone by then.
            QObject::connect(sim, &DeviceSimulator::request_received,
                             [who](const QByteArray& frame) {
                                 out() << who << "request " << frame.toHex(' ') << Qt::endl;
                             });
        }
        // The list is captured by reference, which holds because it is a local of main() and
        // outlives its devices.
        QObject::connect(sim, &DeviceSimulator::unplugged, [name, &devices]() {
            out() << "zentar4-sim: " << (devices.numbered ? name + ' ' : QString()) << "unplugged"
                  << Qt::endl;
        });
        QObject::connect(sim, &DeviceSimulator::replugged, [sim, name]() {
            out() << "zentar4-sim: " << name << " on " << sim->port_name() << Qt::endl;
        });
        // Replugging counts from the unplugging, not from the start: 5 and 3 seconds bring the
        // device back after 8. Without --unplug-after, --replug-after does nothing.
        if (parser.isSet(unplug_after)) {
            // Tied to the device, so that a shot still waiting is dropped when the device is
            // destroyed.
            QTimer::singleShot(
                int(unplug_s) * 1000, sim, [sim, replug = parser.isSet(replug_after), replug_s]() {
                    sim->unplug();
                    if (replug) {
                        QTimer::singleShot(int(replug_s) * 1000, sim, [sim]() {
                            // A failure is reported and not tried again; the 'replug' command can
                            // still bring the device back.
                            if (!sim->replug()) {
                                QTextStream(stderr)
                                    << "zentar4-sim: " << sim->error_string() << Qt::endl;
                            }
                        });
                    }
                });
        }
    }

    const int code = app.exec();
    // Closes the lines and removes the links while the application object still exists. It goes
    // through stop(), which emits no signal, so no "unplugged" is printed on the way out.
    devices.list.clear();
    return code;
}

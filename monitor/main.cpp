/*
 * Runs the zentar4-monitor process in one of three ways: as the config command, as a one-shot
 * plugin check, or as a long-running monitor that serves metrics. For the long run, main loads the
 * configuration, binds the metrics endpoint, starts the Monitor and, when asked, an SNMP agent,
 * then stays in the Qt event loop until it quits. The endpoint and the agent both read the
 * Monitor's snapshot store, so both are stopped before the Monitor is destroyed. The one-shot
 * check leaves through end_check once a device check has begun, because its answer has a deadline.
 */
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>
#include <QTextStream>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "device/termination.h"
#include "link/translations.h"
#include "monitor/config_command.h"
#include "monitor/device_check.h"
#include "monitor/metrics_endpoint.h"
#include "monitor/monitor.h"
#include "monitor/monitor_config.h"
#include "monitor/snmp_agent.h"
#include "monitor/web_config.h"
#include "version.h"

namespace {

// Under --check, 2 would read as CRITICAL, so usage errors there return CheckStatus::Unknown
// instead of this code.
constexpr int ExitBadConfig = 2;
// Also returned when Monitor::start fails because a device's line cannot be shared.
constexpr int ExitCannotListen = 1;
// Leaves the engine's usual 2 s budget some room for start-up.
constexpr int CheckTimeoutMs = 1800;
// Past this the process ends whatever it is waiting for, a name lookup that
// hangs included: the engine that runs the check must get its answer in time.
constexpr int CheckDeadlineMs = 1950;

// Ends the process now: nothing left to wait for may hold up the answer, such
// as a name lookup thread the application object would wait for at exit.
[[noreturn]] void end_check(int code, const QString& line) {
    // Both the deadline thread and the main thread can get here. The exchange lets exactly one of
    // them print, so the engine reads one status line and the exit code that belongs to it.
    static std::atomic<bool> ended{false};
    if (ended.exchange(true)) {
        // The other thread is ending it already.
        for (;;) {
            // The loser must not return, as the function is noreturn, and must not exit with its
            // own code. It sleeps until the winner's _Exit takes the whole process down.
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    // Qt::endl empties the text stream into stdio's buffer, and _Exit does not flush that buffer.
    // Without the fflush that follows, the line could be lost when stdout is a pipe.
    QTextStream(stdout) << line << Qt::endl;
    std::fflush(stdout);
    std::_Exit(code);
}
// A loopback address, so the metrics stay on this machine unless --listen says otherwise.
const char* const DefaultListen = "127.0.0.1:9741";

// Picks the message pattern for the whole process, so it runs before the first line is logged.
void set_up_logging() {
    // Under systemd, a "<N>" prefix gives the journal each line's priority.
    if (qEnvironmentVariableIsSet("JOURNAL_STREAM")) {
        // The digits are syslog severities: a warning comes out as "<4>text", and the journal
        // files it under priority 4. The program's name is left out.
        qSetMessagePattern(
            QStringLiteral("%{if-debug}<7>%{endif}%{if-info}<6>%{endif}%{if-warning}<4>%{endif}"
                           "%{if-critical}<3>%{endif}%{if-fatal}<2>%{endif}%{message}"));
    } else {
        // On a terminal or in a plain file the line names the program itself. Warnings and errors
        // get a word in front; information lines get none.
        qSetMessagePattern(QStringLiteral(
            "zentar4-monitor: %{if-warning}warning: %{endif}%{if-critical}error: %{endif}"
            "%{message}"));
    }
}

// Each device, each scrape and each test client takes a descriptor; the
// default soft limit of 1024 is too low for a large head-end.
void raise_descriptor_limit() {
    // A process may raise its soft limit as far as the hard one without privileges. When either
    // call fails, the process goes on with the limit it has.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Hands the code back so that main can report and leave in one statement, "return fail(...)". The
// text goes to stderr, apart from stdout, where the check's status line goes.
int fail(int code, const QString& text) {
    QTextStream(stderr) << "zentar4-monitor: " << text << Qt::endl;
    return code;
}

// Validates the options, then races a DeviceCheck against a deadline thread; whichever is first
// answers through end_check. The early returns come before that thread exists, so they can leave
// through main in the ordinary way.
int run_check(QCoreApplication& app, const QString& port, const QString& warn_modules,
              const QString& warn_level) {
    // The help text gives exit code 3 for UNKNOWN: a wrongly written check says nothing about the
    // device's state.
    const int usage = int(CheckStatus::Unknown);
    if (port.isEmpty()) {
        QTextStream(stdout) << "ZENTAR4 UNKNOWN - --check needs --port PORT" << Qt::endl;
        return usage;
    }
    CheckOptions options;
    // An option that was not given has an empty value, so empty skips the parsing and leaves the
    // default in CheckOptions.
    if (!warn_modules.isEmpty() && !parse_module_list(warn_modules, &options.expected_modules)) {
        QTextStream(stdout) << "ZENTAR4 UNKNOWN - --warn-modules needs module numbers 0 to 15, "
                               "such as 0-7,12"
                            << Qt::endl;
        return usage;
    }
    if (!warn_level.isEmpty()) {
        bool ok = false;
        // toInt reports text such as "high" or "2.5" through ok, so such values are refused along
        // with -1 and 5.
        options.warn_level = warn_level.toInt(&ok);
        if (!ok || options.warn_level < 0 || options.warn_level > 4) {
            QTextStream(stdout) << "ZENTAR4 UNKNOWN - --warn-level needs a level from 0 to 4"
                                << Qt::endl;
            return usage;
        }
    }
    // Started before the DeviceCheck is built, so the deadline covers its construction and start
    // too. The check is given 1800 ms and this thread fires at 1950 ms, which leaves 150 ms for a
    // normal answer to get out first. It is detached because nothing will join it.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(CheckDeadlineMs));
        end_check(int(CheckStatus::Unknown),
                  QStringLiteral("ZENTAR4 UNKNOWN - no answer within %1 ms").arg(CheckDeadlineMs));
    }).detach();
    DeviceCheck check(port, options, CheckTimeoutMs);
    // Queued, because finished may be emitted while start() is still running. A quit() called
    // before exec() has no effect, while a queued one is delivered once the loop runs.
    QObject::connect(&check, &DeviceCheck::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    check.start();
    app.exec();
    const CheckResult result = check.result();
    // Does not return, so neither the check nor the application object is destroyed and no
    // destructor can delay the answer.
    end_check(int(result.status), result.line);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zentar4-monitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZENTAR_VERSION));
    set_up_logging();
    // The account of each line tells its events in the texts the window
    // shows, in the language the locale asks for.
    const Translations translations(Translations::language_of(QLocale::system().uiLanguages()));

    // The config command has arguments of its own, so it is recognised before the parser below
    // could reject them. value(1) is empty when there is no argument, and mid(2) drops the program
    // name and the word "config".
    if (app.arguments().value(1) == QLatin1String("config")) {
        run_config_command(app.arguments().mid(2));
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Polls ZENTAR-4 demodulators without a window and serves their state to Prometheus\n"
        "at http://ADDRESS/metrics, or (--check) asks one device once and answers as a\n"
        "monitoring plugin: exit 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n\n"
        "Device configurations, in the window's CSV file format (see config --help):\n"
        "  zentar4-monitor config get --port PORT [-o FILE]\n"
        "  zentar4-monitor config put --port PORT [--modules LIST] [--dry-run] FILE\n"
        "  zentar4-monitor config diff A B   (A, B: a FILE or --port PORT)\n\n"
        "The configuration file names the devices, one section each:\n"
        "  [device/rack1-a]\n"
        "  Port=/dev/serial/by-id/usb-...\n"));
    // Both options are kept because parse(), unlike process(), does not act on them. The isSet()
    // checks further down do.
    const QCommandLineOption help_option = parser.addHelpOption();
    const QCommandLineOption version_option = parser.addVersionOption();
    const QCommandLineOption config({"c", "config"}, "The devices to poll, an INI file.", "file");
    const QCommandLineOption listen(
        {"l", "listen"},
        QStringLiteral("Serve metrics on this numeric address and port (default %1; port 0 "
                       "picks a free one).")
            .arg(QLatin1String(DefaultListen)),
        "address:port", QLatin1String(DefaultListen));
    const QCommandLineOption check("check", "Ask one device once (needs --port) and exit.");
    const QCommandLineOption port("port", "The device's serial port, for --check.", "port");
    const QCommandLineOption warn_modules(
        "warn-modules", "For --check: modules that must be installed, such as 0-7,12.", "list");
    const QCommandLineOption warn_level(
        "warn-level",
        "For --check: warn when an installed, diagnosed module's level is above 0 but below "
        "this.",
        "level");
    const QCommandLineOption web_config(
        "web-config",
        "TLS, basic auth and response headers for the endpoint, in the YAML format of the "
        "Prometheus exporters' web configuration (--web.config.file).",
        "file");
    const QCommandLineOption agentx(
        "agentx",
        "Also serve the devices over SNMP, as an AgentX subagent of the host's SNMP agent: "
        "--agentx [SOCKET], the master agent's socket (net-snmp's default when not given).");
    parser.addOptions({config, listen, web_config, agentx, check, port, warn_modules, warn_level});
    // --agentx takes its socket as an optional value, which the parser
    // cannot express: it is taken out here.
    QStringList arguments = app.arguments();
    QString agentx_socket;
    // Starts at 1 to pass over the program name. "--agentx SOCKET --listen A:P" becomes "--agentx
    // --listen A:P" with SOCKET set aside. In "--agentx --listen A:P" the next word begins with
    // '-', so the socket stays empty.
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i].startsWith(QLatin1String("--agentx="))) {
            // 9 is the length of "--agentx=". The bare option is put back so that isSet(agentx)
            // still holds.
            agentx_socket = arguments[i].mid(9);
            arguments[i] = QStringLiteral("--agentx");
        } else if (arguments[i] == QLatin1String("--agentx") && i + 1 < arguments.size() &&
                   !arguments[i + 1].startsWith('-')) {
            // Removing the word keeps it from being counted as a positional argument, which is
            // refused below.
            agentx_socket = arguments.takeAt(i + 1);
        }
    }

    // Looked up in the raw arguments, because the answer is needed even when parsing fails: a
    // plugin reports its errors on stdout with UNKNOWN.
    const bool checking = app.arguments().contains(QStringLiteral("--check"));
    if (!parser.parse(arguments)) {
        if (checking) {
            QTextStream(stdout) << "ZENTAR4 UNKNOWN - " << parser.errorText() << Qt::endl;
            return int(CheckStatus::Unknown);
        }
        return fail(ExitBadConfig, parser.errorText() + QStringLiteral("; see --help"));
    }
    if (parser.isSet(help_option)) {
        // showHelp ends the process, as does showVersion below, so neither needs a return.
        parser.showHelp(0);
    }
    if (parser.isSet(version_option)) {
        parser.showVersion();
    }
    if (!parser.positionalArguments().isEmpty()) {
        return fail(checking ? int(CheckStatus::Unknown) : ExitBadConfig,
                    QStringLiteral("unexpected argument '%1'; see --help")
                        .arg(parser.positionalArguments().first()));
    }

    // Handled before --config is demanded: a check takes its device from --port and reads no
    // configuration file.
    if (parser.isSet(check)) {
        return run_check(app, parser.value(port), parser.value(warn_modules),
                         parser.value(warn_level));
    }
    if (!parser.isSet(config)) {
        return fail(ExitBadConfig, QStringLiteral("--config FILE is required; see --help"));
    }
    std::string host;
    int listen_port = 0;
    if (!parse_listen_address(parser.value(listen).toStdString(), &host, &listen_port)) {
        return fail(ExitBadConfig,
                    QStringLiteral("--listen needs a numeric address and port, such as %1")
                        .arg(QLatin1String(DefaultListen)));
    }
    // The file is read in full before a socket is bound or a port opened, so a mistake in it ends
    // the start with nothing to undo.
    MonitorConfig monitor_config;
    QString error;
    if (!load_monitor_config(parser.value(config), &monitor_config, &error)) {
        return fail(ExitBadConfig, error);
    }

    // Declared before the endpoint, which keeps a plain pointer to it and so must be destroyed
    // first.
    WebConfigSource web([](const std::string& line, bool warning) {
        if (warning) {
            qCWarning(lcMonitor).noquote() << QString::fromStdString(line);
        } else {
            qCInfo(lcMonitor).noquote() << QString::fromStdString(line);
        }
    });
    if (parser.isSet(web_config)) {
        std::string web_error;
        if (!web.load(parser.value(web_config).toStdString(), &web_error)) {
            return fail(ExitBadConfig, QString::fromStdString(web_error));
        }
    }

    // Done before the sockets and device ports are opened, so that the higher limit applies to
    // them.
    raise_descriptor_limit();
    // Each scrape of a head-end is megabytes of text, made on whichever of
    // the endpoint's threads takes it. Blocks that large go back to the
    // system when freed, rather than staying with that thread's heap: else
    // every thread keeps the largest text it ever made.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    // A scraper that hangs up mid-answer must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    TerminationSignals termination;
    Monitor monitor(monitor_config);
    // Without --web-config the endpoint gets null, which means no TLS, password or extra headers.
    MetricsEndpoint endpoint(monitor.store(), parser.isSet(web_config) ? &web : nullptr);
    std::string listen_error;
    // Binding comes before polling, so a taken address ends the start before a device is touched.
    // A scrape that arrives this early still finds a snapshot, as Monitor's constructor publishes
    // one.
    if (!endpoint.start(host, listen_port, &listen_error)) {
        return fail(ExitCannotListen, QString::fromStdString(listen_error));
    }
    // An IPv6 address needs brackets in a URL: "::1" is shown as "[::1]".
    const QString shown_host = host.find(':') != std::string::npos
                                   ? QStringLiteral("[%1]").arg(QString::fromStdString(host))
                                   : QString::fromStdString(host);
    // Reports endpoint.port() and not the port asked for, since port 0 lets the system choose.
    qCInfo(lcMonitor).noquote() << QStringLiteral(
                                       "watching %1 devices; metrics on %2://%3:%4/metrics")
                                       .arg(monitor.devices().size())
                                       .arg(endpoint.secure() ? QStringLiteral("https")
                                                              : QStringLiteral("http"))
                                       .arg(shown_host)
                                       .arg(endpoint.port());
    QString share_error;
    if (!monitor.start(&share_error)) {
        // The endpoint's thread is already running and has to be joined before main returns.
        endpoint.stop();
        return fail(ExitCannotListen, share_error);
    }
    // Stays null without --agentx, which is what the shutdown below tests.
    std::unique_ptr<SnmpAgent> snmp;
    if (parser.isSet(agentx)) {
        snmp = std::make_unique<SnmpAgent>(
            monitor.store(), agentx_socket.toStdString(),
            [](const std::string& line, bool warning) {
                if (warning) {
                    qCWarning(lcMonitor).noquote() << QString::fromStdString(line);
                } else {
                    qCInfo(lcMonitor).noquote() << QString::fromStdString(line);
                }
            });
        // The lambda holds a plain pointer to the agent. It stays valid throughout app.exec(),
        // because snmp is not released before main returns.
        QObject::connect(&monitor, &Monitor::alarm, &monitor,
                         [agent = snmp.get()](const QString& device,
                                              const history::AlarmEvent& event, int level) {
                             using Kind = SnmpAgent::Notification::Kind;
                             const bool raise = event.kind == history::AlarmEvent::Kind::Raise;
                             const bool itself = event.source == history::DeviceSource;
                             SnmpAgent::Notification notification;
                             // Two questions choose the kind: whether the device itself is the
                             // source, and whether the alarm is raised or cleared. A clear from
                             // module 5 gives ModuleAlarmCleared with module 5; a raise from
                             // DeviceSource gives DeviceLost.
                             notification.kind =
                                 itself ? (raise ? Kind::DeviceLost : Kind::DeviceBack)
                                        : (raise ? Kind::ModuleAlarm : Kind::ModuleAlarmCleared);
                             notification.device = device.toStdString();
                             // ModuleCount fills the module field when the device itself is the
                             // source, so it cannot be mistaken for a module's index.
                             notification.module = itself ? ModuleCount : event.source;
                             notification.level = level;
                             agent->notify(notification);
                         });
        snmp->start();
    }
    const int code = app.exec();
    if (snmp) {
        // Stopped while the Monitor and its store still exist, since the agent was given a pointer
        // to that store.
        snmp->stop();
    }
    endpoint.stop();
    qCInfo(lcMonitor).noquote() << QStringLiteral("stopped");
    return code;
}

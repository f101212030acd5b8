/*
 * Carries out the config commands get, put and diff and ends the process with their exit status.
 * run_config_command() parses the arguments, reads the files, then opens one DeviceConfigLink for
 * each device and runs an event loop until a result is known. Each link walks through its stages
 * on the port manager's signals and tells ready, written or failed, which the command's handlers
 * turn into output and a code. A detached thread ends the process should all this take too long;
 * claim_end() lets only one of the two sides speak.
 */
#include "monitor/config_command.h"

#include <QEventLoop>
#include <QSaveFile>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "device/config_options.h"
#include "device/port_name.h"
#include "editor/chanel_table.h"
#include "editor/csv_values.h"
#include "editor/preset_manager.h"
#include "link/config_changes.h"
#include "monitor/device_check.h"

namespace {

// For the whole command, not for each device.
constexpr int DefaultTimeoutSeconds = 5;
constexpr int MaxTimeoutSeconds = 600;
// Past the command's own deadline the process ends whatever holds it up, a
// name lookup that hangs included.
constexpr int HardDeadlineMarginMs = 1000;

// The default of 5 seconds is written out here and has to follow DefaultTimeoutSeconds.
const char* const Usage =
    "Usage: zentar4-monitor config get --port PORT [-o FILE]\n"
    "       zentar4-monitor config put --port PORT [--modules LIST] [--dry-run] FILE\n"
    "       zentar4-monitor config diff A B\n"
    "\n"
    "Reads, writes and compares ZENTAR-4 configurations in the window's CSV file format.\n"
    "\n"
    "  get    writes the device's configuration to standard output, or to FILE\n"
    "  put    writes FILE to the device, keeping the device's own status bits, reads\n"
    "         it back and checks it; the changes made are listed\n"
    "  diff   lists the settings in which A and B differ; each is a FILE or --port PORT\n"
    "\n"
    "  --port PORT       a serial port (/dev/ttyUSB0), socket://HOST:PORT or\n"
    "                    rfc2217://HOST:PORT\n"
    "  -o, --output FILE for get: write the file (replaced whole) instead\n"
    "  --modules LIST    for put: only these modules' frequency and diagnostics, such\n"
    "                    as 0-3,9; the word control adds the control module\n"
    "  --dry-run         for put: list what would change and write nothing\n"
    "  --timeout SECONDS how long the devices may take in all (default 5)\n"
    "\n"
    "Exit status: 0 done (diff: the same), 1 diff: they differ, 2 trouble.\n";

// One of the things a command works on, in the order given.
struct Operand {
    // Tells --port PORT from a plain FILE; both share one list, since diff's result depends on
    // their order.
    bool device = false;
    QString name;  // a port or a file
};

struct Invocation {
    QString command;
    QVector<Operand> operands;
    QString output;
    bool has_output = false;
    // Means something only with has_modules; put without --modules takes a default ModuleSelection
    // instead.
    ModuleSelection selection;
    bool has_modules = false;
    bool dry_run = false;
    int timeout_s = DefaultTimeoutSeconds;
    bool help = false;
};

// The reason the command line is wrong, or an empty text.
QString parse_invocation(const QStringList& arguments, Invocation* invocation) {
    Invocation& run = *invocation;
    int i = 0;
    // The command has to be the first word. In "--port P get" the word get becomes a file, and the
    // empty command is refused below.
    if (i < arguments.size() && !arguments.at(i).startsWith('-')) {
        run.command = arguments.at(i++);
    }
    // After "--" a name such as -old.csv is a file and not an option.
    bool options_end = false;
    QString error;
    // "--name VALUE" or "--name=VALUE"; false when the argument is another.
    const auto value_of = [&](const QStringList& names, QString* value) {
        // Works on the argument at i and steps i on when the value is the next argument, so the
        // main loop does not read it again.
        const QString& argument = arguments.at(i);
        for (const QString& name : names) {
            if (argument == name) {
                if (i + 1 >= arguments.size()) {
                    // True is still returned, or the option would go on to be called unknown;
                    // callers look at error before they judge the value.
                    error = QStringLiteral("%1 needs a value").arg(name);
                    *value = QString();
                } else {
                    *value = arguments.at(++i);
                }
                return true;
            }
            // Only long names take the "=" form: "-o=x" is an unknown option.
            if (name.startsWith(QLatin1String("--")) && argument.startsWith(name + '=')) {
                *value = argument.mid(name.size() + 1);
                return true;
            }
        }
        return false;
    };
    for (; i < arguments.size() && error.isEmpty(); ++i) {
        const QString& argument = arguments.at(i);
        QString value;
        if (options_end || argument == QLatin1String("-") || !argument.startsWith('-')) {
            if (argument.isEmpty()) {
                return QStringLiteral("an empty file name");
            }
            run.operands.append({false, argument});
        } else if (argument == QLatin1String("--")) {
            options_end = true;
        } else if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            run.help = true;
        } else if (value_of({QStringLiteral("--port")}, &value)) {
            if (error.isEmpty() && value.isEmpty()) {
                error = QStringLiteral("--port needs a port name");
            }
            run.operands.append({true, value});
        } else if (value_of({QStringLiteral("-o"), QStringLiteral("--output")}, &value)) {
            if (error.isEmpty() && value.isEmpty()) {
                error = QStringLiteral("--output needs a file name");
            }
            if (run.has_output) {
                error = QStringLiteral("--output is given twice");
            }
            run.has_output = true;
            run.output = value;
        } else if (value_of({QStringLiteral("--modules")}, &value)) {
            if (error.isEmpty() && !parse_module_selection(value, &run.selection)) {
                error = QStringLiteral(
                    "--modules needs module numbers 0 to 15 and the word control, such as "
                    "0-3,9,control");
            }
            if (run.has_modules) {
                error = QStringLiteral("--modules is given twice");
            }
            run.has_modules = true;
        } else if (value_of({QStringLiteral("--timeout")}, &value)) {
            bool ok = false;
            run.timeout_s = value.toInt(&ok);
            // 0 and 601 are refused, as is text that is no number; 1 and 600 pass.
            if (error.isEmpty() &&
                (!ok || run.timeout_s < 1 || run.timeout_s > MaxTimeoutSeconds)) {
                error = QStringLiteral("--timeout needs whole seconds from 1 to %1")
                            .arg(MaxTimeoutSeconds);
            }
        } else if (argument == QLatin1String("--dry-run")) {
            run.dry_run = true;
        } else {
            error = QStringLiteral("unknown option '%1'").arg(argument);
        }
    }
    if (!error.isEmpty() || run.help) {
        return error;
    }

    int devices = 0;
    for (const Operand& operand : run.operands) {
        devices += operand.device ? 1 : 0;
    }
    const int files = run.operands.size() - devices;
    if (run.command == QLatin1String("get")) {
        if (devices != 1 || files != 0) {
            return QStringLiteral("get needs one --port PORT and nothing else");
        }
    } else if (run.command == QLatin1String("put")) {
        if (devices != 1 || files != 1) {
            return QStringLiteral("put needs one --port PORT and one FILE");
        }
    } else if (run.command == QLatin1String("diff")) {
        if (run.operands.size() != 2) {
            return QStringLiteral("diff needs two things to compare, each a FILE or --port PORT");
        }
    } else if (run.command.isEmpty()) {
        return QStringLiteral("config needs a command: get, put or diff");
    } else {
        return QStringLiteral("unknown config command '%1'").arg(run.command);
    }
    if (run.has_output && run.command != QLatin1String("get")) {
        return QStringLiteral("--output is for get only");
    }
    if ((run.has_modules || run.dry_run) && run.command != QLatin1String("put")) {
        return QStringLiteral("%1 is for put only")
            .arg(run.has_modules ? QStringLiteral("--modules") : QStringLiteral("--dry-run"));
    }
    return QString();
}

std::atomic<bool> ending{false};

// Whoever comes first, the command or its hard deadline, has the last word;
// the other waits to be ended.
void claim_end() {
    // exchange() gives the old value, so just the first caller sees false and goes on. The same
    // thread must not claim twice: it would sleep here with nobody left to end the process.
    if (ending.exchange(true)) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
}

// Ends the process with what it has to say: nothing left to wait for may hold
// up the answer, such as a name lookup thread the application object would
// wait for at exit.
[[noreturn]] void end_claimed(int code, const QByteArray& out, const QByteArray& err) {
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fwrite(err.constData(), 1, size_t(err.size()), stderr);
    // _Exit() need not flush the streams, so it has to be done here.
    std::fflush(stdout);
    std::fflush(stderr);
    // No destructors or exit handlers run, so whatever must be finished, such as a file's commit,
    // has to be done before.
    std::_Exit(code);
}

[[noreturn]] void end_process(int code, const QByteArray& out, const QByteArray& err) {
    claim_end();
    end_claimed(code, out, err);
}

// Every text goes out as UTF-8, whatever the locale's encoding: the changes
// hold arrows and channel names.
QByteArray lines_of(const QStringList& lines, const QString& indent = QString()) {
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += (indent + line).toUtf8() + '\n';
    }
    return bytes;
}

QByteArray complaint(const QString& text) {
    return QStringLiteral("zentar4-monitor: %1\n").arg(text).toUtf8();
}

QString settings_count(int count) {
    return count == 1 ? QStringLiteral("1 setting") : QStringLiteral("%1 settings").arg(count);
}

}  // namespace

bool parse_module_selection(const QString& text, ModuleSelection* selection) {
    ModuleSelection result;
    // A list was given, so nothing outside it is taken.
    result.all = false;
    QStringList numbers;
    for (const QString& part : text.split(',')) {
        const QString item = part.trimmed();
        // "0-3,control,9" sets the control flag and leaves "0-3,9" for parse_module_list().
        if (item.compare(QLatin1String("control"), Qt::CaseInsensitive) == 0) {
            result.control = true;
        } else {
            numbers.append(item);
        }
    }
    // "control" alone names no module and is allowed. On a bad list the caller's selection stays
    // as it was.
    if (!numbers.isEmpty() && !parse_module_list(numbers.join(','), &result.modules)) {
        return false;
    }
    *selection = result;
    return true;
}

// With selection.all the file's settings are meant, otherwise the device's own with the chosen
// ones taken from the file. Either way with_device_flags() goes last, as the file's status bits
// are not to replace the device's.
DeviceConfig meant_config(const DeviceConfig& device, const DeviceConfig& file,
                          const ModuleSelection& selection) {
    const DeviceConfig meant =
        selection.all
            ? file
            : ConfigOptions::with_settings_from(device, file, selection.modules, selection.control);
    return with_device_flags(meant, device);
}

// The manager's signals move stage_ on: Opening, Identifying, Ready, then for a write Writing,
// ReadingBack and Done. on_open, on_config and on_accepted are ignored in stages they do not fit,
// so a late one cannot move the link back.
DeviceConfigLink::DeviceConfigLink(const QString& port, QObject* parent)
    : QObject(parent), port_(port) {
    connect(&manager_, &AbstractComPortManager::on_open_error, this,
            [this](const QString& description) {
                fail(QStringLiteral("cannot open port %1: %2").arg(port_, description));
            });
    connect(&manager_, &AbstractComPortManager::on_open, this, [this] {
        if (stage_ == Stage::Opening) {
            stage_ = Stage::Identifying;
        }
    });
    connect(&manager_, &AbstractComPortManager::on_config, this, [this](DeviceConfig config) {
        // A configuration that arrives during Writing is passed over: it may date from before the
        // device took the new one.
        if (stage_ == Stage::Opening || stage_ == Stage::Identifying) {
            config_ = config;
            // Set before the signal, since a handler of ready() may call write(), which needs this
            // stage.
            stage_ = Stage::Ready;
            emit ready();
        } else if (stage_ == Stage::ReadingBack) {
            config_ = config;
            stage_ = Stage::Done;
            emit written();
        }
    });
    connect(&manager_, &AbstractComPortManager::on_accepted, this, [this] {
        if (stage_ == Stage::Writing) {
            stage_ = Stage::ReadingBack;
        }
    });
    connect(&manager_, &AbstractComPortManager::on_loss, this, &DeviceConfigLink::on_loss);
}

DeviceConfigLink::~DeviceConfigLink() {
    close();
}

void DeviceConfigLink::read() {
    // Set at once, so a deadline that passes before the port is open finds the stage to name.
    stage_ = Stage::Opening;
    // From the event loop, as every later step: a port that cannot be opened
    // is told from inside open().
    QMetaObject::invokeMethod(
        this, [this] { manager_.open(port_); }, Qt::QueuedConnection);
}

void DeviceConfigLink::write(const DeviceConfig& config) {
    // The device's configuration must have been read, and one link writes once: a write that
    // succeeds ends in Done, not in Ready.
    if (stage_ != Stage::Ready) {
        return;
    }
    stage_ = Stage::Writing;
    // Not from inside the manager's on_config: the manager goes on to ask for
    // levels once that returns, and that request would replace the write.
    QMetaObject::invokeMethod(
        this, [this, config] { manager_.send_config(config); }, Qt::QueuedConnection);
}

void DeviceConfigLink::close() {
    // Disconnected first, so that nothing the manager signals while closing is taken for a
    // failure.
    disconnect(&manager_, nullptr, this, nullptr);
    manager_.close();
}

void DeviceConfigLink::fail(const QString& message) {
    // Only the first failure is told, and none after the work is done.
    if (stage_ == Stage::Failed || stage_ == Stage::Done) {
        return;
    }
    stage_ = Stage::Failed;
    emit failed(message);
}

void DeviceConfigLink::on_loss(LinkLoss reason) {
    // Whether a loss is final depends on the stage: while identifying or reading back only a line
    // that is gone ends the work, while writing any loss does.
    switch (stage_) {
        case Stage::Opening:
        case Stage::Identifying:
            // The manager asks again after a time-out on its own; a line that
            // is gone is not waited for.
            if (is_line_gone(reason)) {
                fail(QStringLiteral("cannot reach the device on %1: %2")
                         .arg(port_, link_loss_name(reason)));
            }
            return;
        case Stage::Writing:
            if (reason == LinkLoss::Rejected) {
                fail(QStringLiteral("the device on %1 rejected the configuration written to it")
                         .arg(port_));
            } else {
                // The write may have arrived though its answer did not, so the text cannot say
                // which configuration the device holds.
                fail(QStringLiteral("no answer from the device on %1 to the configuration written "
                                    "to it (%2); what it holds now is unknown")
                         .arg(port_, link_loss_name(reason)));
            }
            return;
        case Stage::ReadingBack:
            if (is_line_gone(reason)) {
                fail(QStringLiteral("lost the device on %1 (%2) before its configuration was read "
                                    "back; what it holds now is unknown")
                         .arg(port_, link_loss_name(reason)));
            }
            return;
        // No answer is awaited in these stages. For diff, a device already read may drop out while
        // the other is still being read.
        case Stage::Idle:
        case Stage::Ready:
        case Stage::Done:
        case Stage::Failed:
            return;
    }
}

// Says what the link was waiting for, by its stage; an empty text means it was waiting for
// nothing, and the deadline handler skips it.
QString DeviceConfigLink::timeout_text(int seconds) const {
    const QString within =
        QStringLiteral("no answer from the device on %1 within %2 s").arg(port_).arg(seconds);
    switch (stage_) {
        case Stage::Opening:
            return QStringLiteral("no connection to %1 within %2 s").arg(port_).arg(seconds);
        case Stage::Idle:
        case Stage::Identifying:
            return within + QStringLiteral(" (waiting for its identifier and configuration)");
        case Stage::Writing:
            return within + QStringLiteral(
                                " (waiting for it to take the configuration written to it); what "
                                "it holds now is unknown");
        case Stage::ReadingBack:
            return within + QStringLiteral(
                                " (waiting to read its configuration back); what it holds now is "
                                "unknown");
        case Stage::Ready:
        case Stage::Done:
        case Stage::Failed:
            break;
    }
    return QString();
}

// Does not return: each way through ends the process.
void run_config_command(const QStringList& arguments) {
    Invocation run;
    const QString usage_error = parse_invocation(arguments, &run);
    // Before the usage error, so "--help" followed by a mistake still shows the usage.
    if (run.help) {
        end_process(ConfigExit::Trouble, Usage, QByteArray());
    }
    if (!usage_error.isEmpty()) {
        end_process(ConfigExit::Trouble, QByteArray(), complaint(usage_error) + '\n' + Usage);
    }

    const int timeout_ms = run.timeout_s * 1000;
    // Runs from before the files are read. With the default of 5 s it speaks after 6000 ms, while
    // the timer below, which can name what was awaited, fires 5000 ms after its own start. It
    // takes copies, so it does not depend on this function's variables.
    std::thread([timeout_ms, seconds = run.timeout_s] {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms + HardDeadlineMarginMs));
        end_process(ConfigExit::Trouble, QByteArray(),
                    complaint(QStringLiteral("no answer within %1 s").arg(seconds)));
    }).detach();

    // Every file is read whole before any port is opened: nothing reaches a
    // device from a file that has a fault anywhere in it.
    QVector<DeviceConfig> values(run.operands.size());
    for (int i = 0; i < run.operands.size(); ++i) {
        // values keeps the places of the operands; a device's entry stays unused.
        if (run.operands[i].device) {
            continue;
        }
        QString error;
        const std::optional<DeviceConfig> config = read_config_file(run.operands[i].name, &error);
        if (!config) {
            end_process(ConfigExit::Trouble, QByteArray(), complaint(error));
        }
        values[i] = *config;
    }
    // The changes name each frequency's channel, as the window does.
    ChanelTable::reload(QStringLiteral(":/ChanelTable.csv"));

    // One link for each device; a device named twice is read once.
    std::vector<std::unique_ptr<DeviceConfigLink>> links;
    // Index into links for each operand, -1 for a file. "diff --port P --port P" gives 0 and 0 and
    // one link.
    QVector<int> link_of(run.operands.size(), -1);
    for (int i = 0; i < run.operands.size(); ++i) {
        if (!run.operands[i].device) {
            continue;
        }
        // Compared by port_device_path(), not by the text given, so two spellings it resolves
        // alike share a link; two links would have to open one port twice.
        const QString device = port_device_path(run.operands[i].name);
        for (int j = 0; j < i; ++j) {
            if (run.operands[j].device && port_device_path(run.operands[j].name) == device) {
                link_of[i] = link_of[j];
            }
        }
        if (link_of[i] < 0) {
            link_of[i] = int(links.size());
            links.push_back(std::make_unique<DeviceConfigLink>(run.operands[i].name));
        }
    }

    QEventLoop loop;
    int code = -1;
    QByteArray out;
    QByteArray err;
    const auto finish = [&](int result) {
        // The first result stands; a later signal cannot change the exit status.
        if (code < 0) {
            code = result;
            loop.quit();
        }
    };
    const auto all_ready = [&] {
        for (const auto& link : links) {
            if (!link->finished()) {
                return false;
            }
        }
        return true;
    };

    // What a put means the device to hold, once the device is read.
    DeviceConfig meant{};
    // Outside the handlers, since written() comes after the ready() handler that fills it has
    // returned.
    QStringList changes;
    for (const auto& link : links) {
        DeviceConfigLink* device = link.get();
        QObject::connect(device, &DeviceConfigLink::failed, &loop, [&](const QString& message) {
            if (code < 0) {
                err += complaint(message);
            }
            finish(ConfigExit::Trouble);
        });
        // device is taken by value: the variable is gone after this turn of the loop, while the
        // handler runs later.
        QObject::connect(device, &DeviceConfigLink::ready, &loop, [&, device] {
            // get and diff only read, so the last device to be ready ends the loop.
            if (run.command != QLatin1String("put")) {
                if (all_ready()) {
                    finish(ConfigExit::Done);
                }
                return;
            }
            // put has exactly one device and one file, so the file is operand 1 if operand 0 is
            // the device, else operand 0.
            const DeviceConfig& file = values[run.operands[0].device ? 1 : 0];
            const DeviceConfig reported = device->config();
            meant =
                meant_config(reported, file, run.has_modules ? run.selection : ModuleSelection());
            changes = ConfigChanges::between(reported, meant);
            // Checked before equality, so a dry run gives its count even when it is "0 settings".
            if (run.dry_run) {
                out += lines_of(changes);
                out += QStringLiteral("%1: %2 would change; dry run, nothing written\n")
                           .arg(device->port(), settings_count(changes.size()))
                           .toUtf8();
                finish(ConfigExit::Done);
            } else if (meant == reported) {
                out += QStringLiteral(
                           "%1: the device holds that configuration already; nothing "
                           "written\n")
                           .arg(device->port())
                           .toUtf8();
                finish(ConfigExit::Done);
            } else {
                // No finish() here: the result comes from written, failed or the deadline.
                device->write(meant);
            }
        });
        QObject::connect(device, &DeviceConfigLink::written, &loop, [&, device] {
            const DeviceConfig read_back = device->config();
            // Acceptance alone is not enough: the command succeeds only if what was read back
            // equals what was meant.
            if (read_back == meant) {
                out += lines_of(changes);
                out += QStringLiteral("%1: %2 written and read back\n")
                           .arg(device->port(), settings_count(changes.size()))
                           .toUtf8();
                finish(ConfigExit::Done);
            } else {
                err += complaint(QStringLiteral("the device on %1 took the configuration, but "
                                                "what it holds differs from what was written:")
                                     .arg(device->port()));
                err += lines_of(ConfigChanges::between(meant, read_back), QStringLiteral("  "));
                finish(ConfigExit::Trouble);
            }
        });
    }

    if (!links.empty()) {
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            // finish() comes after the loop, so with two silent devices both are named; one that
            // is ready gives an empty text.
            for (const auto& link : links) {
                const QString text = link->timeout_text(run.timeout_s);
                if (!text.isEmpty() && code < 0) {
                    err += complaint(text);
                }
            }
            finish(ConfigExit::Trouble);
        });
        deadline.start(timeout_ms);
        for (const auto& link : links) {
            // read() only queues the opening, so no failure can call quit() before exec() runs,
            // where it would have no effect.
            link->read();
        }
        loop.exec();
    } else {
        // Only a diff of two files gets here, as get and put need a device.
        code = ConfigExit::Done;
    }

    // From here on the answer is known: the hard deadline no longer speaks.
    claim_end();
    for (const auto& link : links) {
        link->close();
    }

    if (code == ConfigExit::Done && run.command == QLatin1String("get")) {
        // parse_invocation() made sure there is one device. Its link is closed but still holds the
        // configuration.
        const QByteArray bytes = format_config_file(links.front()->config());
        if (!run.has_output) {
            out += bytes;
        } else {
            // Replaced whole or not at all: a failed write leaves the old file.
            QSaveFile file(run.output);
            // Each step is tried only if the one before worked. Without commit() the temporary
            // file is dropped when file goes out of scope, which is before end_claimed(), where no
            // destructor would run.
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
                !file.flush() || !file.commit()) {
                err += complaint(
                    QStringLiteral("cannot write %1: %2").arg(run.output, file.errorString()));
                code = ConfigExit::Trouble;
            }
        }
    } else if (code == ConfigExit::Done && run.command == QLatin1String("diff")) {
        const auto config_of = [&](int i) {
            return run.operands[i].device ? links[size_t(link_of[i])]->config() : values[i];
        };
        const DeviceConfig a = config_of(0);
        const DeviceConfig b = config_of(1);
        out += lines_of(ConfigChanges::between(a, b));
        // The configurations themselves decide the status, not whether the list of changes is
        // empty.
        code = a == b ? ConfigExit::Done : ConfigExit::Different;
    }
    // end_process() would claim a second time and sleep for ever.
    end_claimed(code, out, err);
}

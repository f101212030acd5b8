/*
 * Reads the monitor's INI file into a MonitorConfig and refuses whatever it does not understand,
 * naming the file and in most cases the line. parse_monitor_config goes through the text once,
 * line by line, with flags that tell which kind of section it is in. Checks that need a whole
 * device section wait for close_section, which runs at the next header and at the end of the text.
 * load_monitor_config adds the file access around it and then turns the paths in the settings into
 * usable ones.
 */
#include "monitor/monitor_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include "device/port_name.h"

namespace {

// Counted in characters; it is also quoted in the error message for a bad name.
constexpr int MaxNameLength = 64;

// Takes off one pair of surrounding quotes, so "a b" in quotes gives a b. A lone quote character
// is left as it is, which is why the size is tested first. Backslashes have no special meaning.
QString unquote(const QString& value) {
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
        return value.mid(1, value.size() - 2);
    }
    return value;
}

// "127.0.0.1:4001", "[::1]:4001": a numeric address and a port, 0 for any free one.
bool parse_share_address(const QString& text, QHostAddress* address, quint16* port) {
    QString host;
    QString number;
    // In "[::1]:4001" the bracket closes at index 4, so the host is "::1" and the number starts at
    // index 6. The results are written only once both parts have passed.
    if (text.startsWith('[')) {
        const int close = text.indexOf(']');
        // mid() past the end gives an empty string, so "[::1]" without a port fails this test and
        // needs no length check.
        if (close < 0 || text.mid(close + 1, 1) != QLatin1String(":")) {
            return false;
        }
        host = text.mid(1, close - 1);
        number = text.mid(close + 2);
        if (!host.contains(':')) {
            return false;
        }
    } else {
        const int colon = text.lastIndexOf(':');
        if (colon < 0) {
            return false;
        }
        host = text.left(colon);
        number = text.mid(colon + 1);
        // Without brackets, the last colon of "::1:4001" could belong to the address or to the
        // port, so the form is refused.
        if (host.contains(':')) {
            return false;
        }
    }
    // Five digits at most keep toInt() in range, and the limit of 65535 makes the cast to quint16
    // exact.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(number).hasMatch() || number.toInt() > 65535) {
        return false;
    }
    QHostAddress parsed;
    // setAddress takes numeric addresses and looks up no names, so "localhost" is refused.
    if (!parsed.setAddress(host)) {
        return false;
    }
    *address = parsed;
    *port = static_cast<quint16>(number.toInt());
    return true;
}

}  // namespace

// An empty name fails, as the pattern needs a first letter or digit. Slashes, spaces and brackets
// are excluded too, and the accepted letters are plain ASCII.
bool is_valid_device_name(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return name.size() <= MaxNameLength && pattern.match(name).hasMatch();
}

bool parse_monitor_config(const QByteArray& text, const QString& file_name, MonitorConfig* config,
                          QString* error) {
    // Filled here and copied to *config at the very end, so the caller's config is untouched when
    // parsing fails.
    MonitorConfig result;
    // Maps the path each port leads to onto the device that claimed it first.
    QHash<QString, QString> device_of_port;
    int line_number = 0;
    int section_line = 0;
    // At most one of in_device, in_monitor and in_alarms is true. All three are false before the
    // first header.
    bool in_device = false;
    bool seen_port = false;

    // Returns false so that callers can write "return fail(...)". The message begins like a
    // compiler's, as in "monitor.ini:12: ...".
    const auto fail = [&](int line, const QString& what) {
        *error = QStringLiteral("%1:%2: %3").arg(file_name).arg(line).arg(what);
        return false;
    };
    // The line of the latest ShareAllow in the open section, 0 when there is none.
    int share_allow_line = 0;
    bool seen_share = false;
    bool in_monitor = false;
    int monitor_line = 0;
    bool in_alarms = false;
    int alarms_line = 0;
    // Judges a device section as a whole, so its keys may stand in any order. Outside a device
    // section there is nothing to check and it succeeds.
    const auto close_section = [&]() {
        if (!in_device) {
            return true;
        }
        const MonitoredDeviceEntry& device = result.devices.last();
        if (!seen_port) {
            return fail(section_line,
                        QStringLiteral("[device/%1] has no Port key").arg(device.name));
        }
        // Any of the three Share keys creates device.share, so its presence does not prove that an
        // address was given; seen_share does.
        if (device.share) {
            if (!seen_share) {
                // Points at the ShareAllow line when there is one. With ShareWrite alone, the
                // section's header line is reported.
                return fail(share_allow_line ? share_allow_line : section_line,
                            QStringLiteral("ShareAllow or ShareWrite in [device/%1] without "
                                           "Share=ADDRESS:PORT")
                                .arg(device.name));
            }
            // Beyond this machine, only the networks named may reach the line.
            if (!device.share->address.isLoopback() && device.share->allow.isEmpty()) {
                return fail(section_line,
                            QStringLiteral("[device/%1] shares its line on %2: name the client "
                                           "networks admitted in ShareAllow=")
                                .arg(device.name, device.share->address.toString()));
            }
        }
        // Cleared for the next section. A failed check ends the whole parse, so the returns above
        // need no reset.
        share_allow_line = 0;
        seen_share = false;
        return true;
    };

    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& raw : lines) {
        // Counted before any line is skipped, so blank lines and comments are included and numbers
        // start at 1.
        ++line_number;
        // Looked for in the raw bytes, before they are decoded, so a binary file is reported as
        // such and not by some odd key.
        if (raw.contains('\0')) {
            return fail(line_number,
                        QStringLiteral("a NUL byte in the line; is this a text file?"));
        }
        // Trimming also removes the '\r' of files with Windows line ends, as the text is split at
        // '\n' alone.
        const QString line = QString::fromUtf8(raw).trimmed();
        // Comments are recognised at the start of a line only. In "Port=/dev/ttyS0 ; rack"
        // everything after '=' belongs to the value.
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) {
            continue;
        }
        if (line.startsWith('[')) {
            // The section that ends here is judged first, so its error is reported before any
            // fault in the new header.
            if (!close_section()) {
                return false;
            }
            if (!line.endsWith(']')) {
                return fail(line_number, QStringLiteral("section header without closing ']'"));
            }
            const QString section = line.mid(1, line.size() - 2).trimmed();
            if (section == QLatin1String("Monitor") || section == QLatin1String("Alarms")) {
                // A reference to the line where this section was first seen. 0 can stand for "not
                // yet", because line numbers start at 1.
                int& first = section == QLatin1String("Monitor") ? monitor_line : alarms_line;
                if (first != 0) {
                    return fail(line_number, QStringLiteral("[%1] appears twice (first on "
                                                            "line %2)")
                                                 .arg(section)
                                                 .arg(first));
                }
                first = line_number;
                in_monitor = section == QLatin1String("Monitor");
                in_alarms = !in_monitor;
                in_device = false;
                continue;
            }
            in_monitor = false;
            in_alarms = false;
            if (!section.startsWith(QLatin1String("device/"))) {
                return fail(line_number, QStringLiteral("unknown section [%1]; expected [Monitor], "
                                                        "[Alarms] or [device/NAME]")
                                             .arg(section));
            }
            // 7 is the length of "device/", so "device/rack1-a" gives "rack1-a".
            const QString name = section.mid(7);
            if (!is_valid_device_name(name)) {
                return fail(line_number,
                            QStringLiteral("device name '%1' is not allowed: use up to %2 letters, "
                                           "digits, '.', '_' or '-', beginning with a letter or "
                                           "digit")
                                .arg(name)
                                .arg(MaxNameLength));
            }
            for (const MonitoredDeviceEntry& d : result.devices) {
                // The comparison minds case: "Rack1" and "rack1" are two devices.
                if (d.name == name) {
                    return fail(line_number, QStringLiteral("[device/%1] appears twice (first on "
                                                            "line %2)")
                                                 .arg(name)
                                                 .arg(d.line));
                }
            }
            // Appended with no port and no share. The keys that follow fill it in through
            // result.devices.last() until the next header.
            result.devices.append(MonitoredDeviceEntry{name, QString(), line_number, std::nullopt});
            section_line = line_number;
            in_device = true;
            seen_port = false;
            continue;
        }
        // The first '=' divides the line, so a value may itself contain '='.
        const int equals = line.indexOf('=');
        if (equals < 0) {
            return fail(
                line_number,
                QStringLiteral("expected KEY=VALUE or [device/NAME], got '%1'").arg(line.left(40)));
        }
        const QString key = line.left(equals).trimmed();
        // Trimmed before the quotes are removed, so spaces inside the quotes survive.
        const QString value = unquote(line.mid(equals + 1).trimmed());
        if (in_alarms) {
            // Parsed before the key is known to be valid, but an unknown key is reported first,
            // and ms is not dereferenced until both tests have passed.
            const std::optional<int> ms = history::parse_alarm_delay(value);
            if (key != QLatin1String("TriggerDelay") && key != QLatin1String("ReleaseDelay")) {
                return fail(line_number, QStringLiteral("unknown key '%1' in [Alarms]; expected "
                                                        "TriggerDelay or ReleaseDelay")
                                             .arg(key));
            }
            if (!ms) {
                return fail(line_number, QStringLiteral("%1 in [Alarms] is no delay such as 3, "
                                                        "2.5s or 500ms (an hour at most): '%2'")
                                             .arg(key, value));
            }
            (key == QLatin1String("TriggerDelay") ? result.settings.alarm_delays.trigger_ms
                                                  : result.settings.alarm_delays.release_ms) = *ms;
            // TriggerDelay and ReleaseDelay may be repeated; the last value stands.
            continue;
        }
        if (in_monitor) {
            MonitorSettings& settings = result.settings;
            // Parses the current value as a whole number within low and high, both included.
            // *target is written only on success. An empty value or "7.5" fails in toInt.
            const auto number = [&](int low, int high, int* target) {
                bool ok = false;
                const int parsed = value.toInt(&ok);
                if (!ok || parsed < low || parsed > high) {
                    return fail(line_number, QStringLiteral("%1 in [Monitor] is a whole number "
                                                            "from %2 to %3, not '%4'")
                                                 .arg(key)
                                                 .arg(low)
                                                 .arg(high)
                                                 .arg(value));
                }
                *target = parsed;
                return true;
            };
            if (key == QLatin1String("StateDirectory") || key == QLatin1String("ChannelTable")) {
                // Empty is refused because the settings use an empty string for "not given", which
                // later selects a default.
                if (value.isEmpty()) {
                    return fail(line_number, QStringLiteral("%1 is empty in [Monitor]").arg(key));
                }
                (key == QLatin1String("StateDirectory") ? settings.state_directory
                                                        : settings.channel_table) = value;
            } else if (key == QLatin1String("ConfigDays")) {
                if (!number(1, 36500, &settings.config_days)) {
                    return false;
                }
            } else if (key == QLatin1String("ConfigReadSeconds")) {
                // The upper limit is one day. It also keeps the product by 1000 that Monitor takes
                // for its timer well within an int.
                if (!number(1, 86400, &settings.config_read_seconds)) {
                    return false;
                }
            } else {
                return fail(line_number,
                            QStringLiteral("unknown key '%1' in [Monitor]; expected "
                                           "StateDirectory, ConfigDays, ConfigReadSeconds or "
                                           "ChannelTable")
                                .arg(key));
            }
            continue;
        }
        // Reached only by keys that stand before the first header, as a key in [Monitor] or
        // [Alarms] has already gone on to the next line.
        if (!in_device) {
            return fail(line_number,
                        QStringLiteral("key '%1' outside any [device/NAME] section").arg(key));
        }
        MonitoredDeviceEntry& device = result.devices.last();
        if (key == QLatin1String("Share")) {
            // The three Share keys each take what is there, change their own part and store it
            // back. That is why ShareAllow may come before Share without being lost.
            ShareSettings share = device.share.value_or(ShareSettings());
            if (!parse_share_address(value, &share.address, &share.port)) {
                return fail(line_number, QStringLiteral("Share in [device/%1] needs a numeric "
                                                        "address and port, such as "
                                                        "127.0.0.1:4001 or [::1]:0")
                                             .arg(device.name));
            }
            device.share = share;
            // Set by this key alone; close_section relies on it to tell a real share from stray
            // ShareAllow or ShareWrite keys.
            seen_share = true;
            continue;
        }
        if (key == QLatin1String("ShareAllow")) {
            ShareSettings share = device.share.value_or(ShareSettings());
            // A second ShareAllow in the section replaces the first list instead of adding to it.
            share.allow.clear();
            const QStringList networks =
                value.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
            // Networks may be separated by commas, spaces or both, and empty pieces are dropped.
            // An empty value therefore gives an empty list, which close_section accepts for a
            // loopback address alone.
            for (const QString& network : networks) {
                const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(network);
                // parseSubnet also accepts text without a prefix length, so the '/' is asked for
                // separately: the width of an admitted network has to be written out.
                if (subnet.first.isNull() || !network.contains('/')) {
                    return fail(line_number,
                                QStringLiteral("ShareAllow in [device/%1]: '%2' is no network; "
                                               "write them as 192.0.2.0/24 or 2001:db8::/32")
                                    .arg(device.name, network));
                }
                share.allow.append(subnet);
            }
            share_allow_line = line_number;
            device.share = share;
            continue;
        }
        if (key == QLatin1String("ShareWrite")) {
            ShareSettings share = device.share.value_or(ShareSettings());
            // Lower-cased first, so "True" and "YES" count as well.
            const QString flag = value.toLower();
            if (flag == QLatin1String("true") || flag == QLatin1String("yes") ||
                flag == QLatin1String("1")) {
                share.write = true;
            } else if (flag == QLatin1String("false") || flag == QLatin1String("no") ||
                       flag == QLatin1String("0")) {
                share.write = false;
            } else {
                return fail(line_number,
                            QStringLiteral("ShareWrite in [device/%1] is true or false, not '%2'")
                                .arg(device.name, value));
            }
            device.share = share;
            continue;
        }
        if (key != QLatin1String("Port")) {
            return fail(line_number, QStringLiteral("unknown key '%1' in [device/%2]; expected "
                                                    "Port, Share, ShareAllow or ShareWrite")
                                         .arg(key, device.name));
        }
        // Unlike the Share keys, a second Port is an error and not a replacement: the first is
        // already entered in device_of_port.
        if (seen_port) {
            return fail(line_number,
                        QStringLiteral("Port given twice in [device/%1]").arg(device.name));
        }
        if (value.isEmpty()) {
            return fail(line_number,
                        QStringLiteral("Port is empty in [device/%1]").arg(device.name));
        }
        // A network address is tested while the line number is still known, so a malformed one is
        // reported here and not when the device is opened.
        if (is_network_port(value)) {
            QString why;
            if (!parse_network_port(value, &why)) {
                return fail(line_number,
                            QStringLiteral("Port %1 in [device/%2] is no serial server address: "
                                           "write socket://HOST:PORT or rfc2217://HOST:PORT")
                                .arg(value, device.name));
            }
        }
        // Two managers on one port would answer each other's frames, whatever
        // name each knows the port by.
        const QString leads_to = port_device_path(value);
        // Compares the paths the ports lead to, not the texts in the file. The message names the
        // device that took the port first.
        const auto other = device_of_port.constFind(leads_to);
        if (other != device_of_port.constEnd()) {
            return fail(line_number, QStringLiteral("Port %1 of [device/%2] is already the port of "
                                                    "[device/%3]")
                                         .arg(value, device.name, other.value()));
        }
        device_of_port.insert(leads_to, device.name);
        // Keeps the port as it was written; the resolved path serves the comparison alone.
        device.port = value;
        seen_port = true;
    }
    // No header follows the last section, so it is judged here. Without this call a missing Port
    // in the last device would pass.
    if (!close_section()) {
        return false;
    }
    // A file with nothing but [Monitor] or [Alarms] ends here too. No single line is at fault, so
    // none is named.
    if (result.devices.isEmpty()) {
        *error = QStringLiteral("%1: no [device/NAME] section: nothing to monitor").arg(file_name);
        return false;
    }
    *config = result;
    return true;
}

// Returns false with *error set when the file cannot be read or parsed. On success state_directory
// is never empty, which is what switches on the stored configurations in Monitor.
bool load_monitor_config(const QString& file_name, MonitorConfig* config, QString* error) {
    QFile file(file_name);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot read: %2").arg(file_name, file.errorString());
        return false;
    }
    if (!parse_monitor_config(file.readAll(), file_name, config, error)) {
        return false;
    }
    // Relative paths in the file are taken from the file's folder.
    const QDir folder = QFileInfo(file_name).absoluteDir();
    // The paths are worked on in place, now that parsing has succeeded and nothing after it can
    // fail.
    MonitorSettings& settings = config->settings;
    if (settings.state_directory.isEmpty()) {
        // Under systemd, StateDirectory= in the unit names it (a list, the
        // first being this service's own).
        const QString given = qEnvironmentVariable("STATE_DIRECTORY").section(':', 0, 0);
        // With STATE_DIRECTORY set to "/var/lib/a:/var/lib/b" the first part, "/var/lib/a", is
        // taken. When it is unset, a file /etc/mon/monitor.ini gives /etc/mon/zentar4-state.
        settings.state_directory =
            given.isEmpty() ? folder.filePath(QStringLiteral("zentar4-state")) : given;
    } else {
        // absoluteFilePath leaves a path that is already absolute as it is. One given in the file
        // takes precedence over the environment.
        settings.state_directory = folder.absoluteFilePath(settings.state_directory);
    }
    // An empty value must stay empty: joined to the folder it would name the folder itself, and
    // Monitor would no longer fall back to its built-in table.
    if (!settings.channel_table.isEmpty()) {
        settings.channel_table = folder.absoluteFilePath(settings.channel_table);
    }
    return true;
}

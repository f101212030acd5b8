/*
 * Loads the channel table from a file and translates between channel names and frequencies.
 * reload() builds a table and makes it the one shared by the process; the static lookups read that
 * table and fall back to neutral values when it is absent or has no match. The Frequency option
 * uses them to turn a chosen name into its value and back.
 */
#include "editor/chanel_table.h"

#include <QObject>
#include <memory>

#include "device/config_options.h"
#include "editor/bounded_file.h"
#include "editor/csv_values.h"
#include "editor/editor_logging.h"

namespace {

// The channel plan has about a hundred short names; anything far beyond that
// is not a channel table and would only stall start-up.
constexpr qint64 MaxChanelTableSize = 1024 * 1024;
constexpr int MaxChanelNameLength = 64;

// The pointer is created on first use and stays null until the first reload().
std::unique_ptr<ChanelTable>& process_table() {
    static std::unique_ptr<ChanelTable> table;
    return table;
}

}  // namespace

ChanelTable::ChanelTable(const QString& path) : unknown_name_(QObject::tr("Неизвестный")) {
    const BoundedFileRead read = read_bounded_file(path, MaxChanelTableSize);
    switch (read.problem) {
        case BoundedFileRead::Problem::None:
            break;
        case BoundedFileRead::Problem::CannotOpen:
        case BoundedFileRead::Problem::CannotRead:
            qCWarning(lcEditor,
                      "Channel table %s cannot be read (%s); the channel lists stay empty",
                      qUtf8Printable(path), qUtf8Printable(read.error));
            return;
        case BoundedFileRead::Problem::NotRegularFile:
            qCWarning(lcEditor,
                      "Channel table %s is not a regular file; the channel lists stay empty",
                      qUtf8Printable(path));
            return;
        case BoundedFileRead::Problem::TooLarge:
            qCWarning(lcEditor, "Channel table %s is over 1 MB; the channel lists stay empty",
                      qUtf8Printable(path));
            return;
    }
    const QVector<QPair<QString, double>> pairs = parse_chanel_file(read.bytes);
    // All names are checked before any is stored, so a table is taken whole or not at all. A name
    // of 64 characters passes; one of 65 leaves the lists empty.
    for (const auto& pair : pairs) {
        if (pair.first.size() > MaxChanelNameLength) {
            qCWarning(lcEditor,
                      "Channel table %s names a channel with over %d characters; the channel "
                      "lists stay empty",
                      qUtf8Printable(path), MaxChanelNameLength);
            return;
        }
    }
    for (const auto& pair : pairs) {
        // When a frequency or name repeats, lookups give the last entry, while names_ keeps every
        // one.
        name_by_frequency_.insert(pair.second, pair.first);
        frequency_by_name_.insert(pair.first, pair.second);
        names_.append(pair.first);
    }
    qCInfo(lcEditor, "Channel table %s: %d channels", qUtf8Printable(path), int(names_.size()));
}

void ChanelTable::reload(const QString& path) {
    // The new table replaces the old one even if its file could not be read, which leaves the
    // lists empty.
    process_table().reset(new ChanelTable(path));
}

QStringList ChanelTable::names() {
    const auto& table = process_table();
    return table ? table->names_ : QStringList();
}

double ChanelTable::frequency_by_name(const QString& name) {
    const auto& table = process_table();
    // 0.0 stands for an unknown name as well as for a missing table.
    return table ? table->frequency_by_name_.value(name, 0.0) : 0.0;
}

QString ChanelTable::name_by_frequency(double frequency) {
    const auto& table = process_table();
    // Lookups before the first reload see an empty table rather than crash.
    if (!table) {
        return QObject::tr("Неизвестный");
    }
    // The frequency must match the stored number exactly; there is no tolerance.
    const QString name = table->name_by_frequency_.value(frequency);
    return name.isEmpty() ? table->unknown_name_ : name;
}

namespace ConfigOptions {

Frequency::Frequency(const uint8_t& index, const QString& chanel_name)
    : ModuleOption(index, ChanelTable::frequency_by_name(chanel_name)) {}

// Looked up on each call, so the name follows the latest reload().
QString Frequency::channel_name() const {
    return ChanelTable::name_by_frequency(value());
}

}  // namespace ConfigOptions

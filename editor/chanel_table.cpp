#include "editor/chanel_table.h"

#include <QFile>
#include <QObject>
#include <memory>

#include "device/config_options.h"
#include "editor/csv_values.h"

namespace {

std::unique_ptr<ChanelTable>& process_table() {
    static std::unique_ptr<ChanelTable> table;
    return table;
}

}  // namespace

ChanelTable::ChanelTable(const QString& path) : unknown_name_(QObject::tr("Неизвестный")) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    for (const auto& pair : parse_chanel_file(file.readAll())) {
        name_by_frequency_.insert(pair.second, pair.first);
        frequency_by_name_.insert(pair.first, pair.second);
        names_.append(pair.first);
    }
}

void ChanelTable::reload(const QString& path) {
    process_table().reset(new ChanelTable(path));
}

QStringList ChanelTable::names() {
    const auto& table = process_table();
    return table ? table->names_ : QStringList();
}

double ChanelTable::frequency_by_name(const QString& name) {
    const auto& table = process_table();
    return table ? table->frequency_by_name_.value(name, 0.0) : 0.0;
}

QString ChanelTable::name_by_frequency(double frequency) {
    const auto& table = process_table();
    // Lookups before the first reload see an empty table rather than crash.
    if (!table) {
        return QObject::tr("Неизвестный");
    }
    const QString name = table->name_by_frequency_.value(frequency);
    return name.isEmpty() ? table->unknown_name_ : name;
}

namespace ConfigOptions {

Frequency::Frequency(const uint8_t& index, const QString& chanel_name)
    : value_(ChanelTable::frequency_by_name(chanel_name)), index_(index) {}

QString Frequency::channel_name() const {
    return ChanelTable::name_by_frequency(value_);
}

}  // namespace ConfigOptions

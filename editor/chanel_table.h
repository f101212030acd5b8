#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The process's table of television channels: name to frequency in MHz and back.
// Frequencies are looked up exactly, as doubles.
class ChanelTable {
public:
    // Builds a new table from the file and makes it the process's table. A file
    // that cannot be opened gives an empty table.
    static void reload(const QString& path);
    static QStringList names();
    // 0.0 for a name the table does not hold.
    static double frequency_by_name(const QString& name);
    // "Неизвестный" for a frequency the table does not hold.
    static QString name_by_frequency(double frequency);

private:
    explicit ChanelTable(const QString& path);

    QHash<double, QString> name_by_frequency_;
    QHash<QString, double> frequency_by_name_;
    QStringList names_;
    QString unknown_name_;
};

#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include "history/history_types.h"

// The alarms an operator sees: raised by the alarm rules, kept in the history
// database, acknowledged from the alarm list. Acknowledging never clears.
class AlarmBook : public QObject {
    Q_OBJECT

public:
    explicit AlarmBook(QObject* parent = nullptr);

    // Active alarms and cleared ones nobody has acknowledged yet, oldest first.
    virtual QVector<history::Alarm> open_alarms() const = 0;
    // Does nothing for an unknown id or an alarm already acknowledged.
    virtual void acknowledge(qint64 id, const QString& comment) = 0;

signals:
    void raised(const history::Alarm& alarm);
    // Cleared, acknowledged or commented.
    void changed(const history::Alarm& alarm);
    // The device's configuration was read: the modules of the open alarms
    // may be tuned to other channels than the ones they were shown with.
    void names_changed();
};

Q_DECLARE_METATYPE(history::Alarm)

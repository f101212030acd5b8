#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "history/alarm_rules.h"
#include "history/stored_alarm_book.h"

// Runs the alarm rules in the event loop: observations go in, the book (if
// any) gets the raises and clears, and a single-shot timer wakes the rules
// when a delay runs out with nothing new observed.
class AlarmWatch : public QObject {
    Q_OBJECT

public:
    // Alarms the book holds active are taken up by the rules, so a fault
    // that outlived a restart is not raised a second time.
    // The wall clock stamps the alarms, the monotonic one times the delays.
    AlarmWatch(StoredAlarmBook* book, history::AlarmDelays delays,
               history::Clock wall = history::wall_clock,
               history::Clock monotonic = history::monotonic_clock, QObject* parent = nullptr);

    void set_module_error(int module, bool error);
    void set_device(history::DeviceState state);
    history::DeviceState device() const { return rules_.device(); }
    const history::AlarmRules& rules() const { return rules_; }
    // Applies what the rules decide now and sets the timer for the next moment.
    void evaluate();

signals:
    // Each raise and clear the rules decide, whether or not a book keeps them.
    void alarm(const history::AlarmEvent& event);

private:
    QPointer<StoredAlarmBook> book_;
    history::Clock monotonic_;
    history::AlarmRules rules_;
    QTimer timer_;
};

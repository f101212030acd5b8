#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "history/alarm_book.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The alarms that still need an operator: active ones and cleared ones not
// yet acknowledged. Meant for a dock beside the levels.
class AlarmList : public QWidget {
    Q_OBJECT

public:
    // The channel a module is tuned to, as the window shows it.
    using ChanelName = std::function<QString(int module)>;

    // How a module's row on the window is marked.
    enum class Mark { None, Active, Unacknowledged };
    Q_ENUM(Mark)

    AlarmList(AlarmBook* book, ChanelName chanel_name, QWidget* parent = nullptr);

    int count() const;
    Mark mark(int module) const;
    // One line for a notification or the event log.
    QString describe(const history::Alarm& alarm) const;

signals:
    // Rows came, went or changed; the marks may have changed with them.
    void alarms_changed();

private:
    void Show(const history::Alarm& alarm);
    // The channel and the tool tip, which depend on what the module is tuned to.
    void Name(QTreeWidgetItem* row, const history::Alarm& alarm);
    void AcknowledgeSelected();
    void UpdateButton();
    QString ModuleText(int module) const;

    QPointer<AlarmBook> book_;
    ChanelName chanel_name_;
    QTreeWidget* table_;
    QLineEdit* comment_;
    QPushButton* acknowledge_;
    QHash<qint64, history::Alarm> alarms_;
    QHash<qint64, QTreeWidgetItem*> rows_;
    // The alarms open at start are listed from the oldest, in sight.
    bool shown_at_start_ = false;
};

// Marks one module's row of the editor on the window (its channel, frequency
// and diagnostics) through the "alarm" property the style sheet colours:
// "active", "unacknowledged" or empty.
void mark_module_row(QWidget* window, int module, AlarmList::Mark mark);

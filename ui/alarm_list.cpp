/*
 * Lists the open alarms of an AlarmBook and lets the operator acknowledge the selected ones with
 * an optional comment. The book's raised and changed signals lead to Show, which keeps alarms_ and
 * rows_ in step under the alarm id and drops an alarm once it is both cleared and acknowledged.
 * Acknowledging does not touch the table directly: the request goes to the book, and the rows
 * follow when the book signals back. Show ends by emitting alarms_changed, after which mark gives
 * a module's state in the form mark_module_row takes.
 */
#include "ui/alarm_list.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "link/module_label.h"

namespace {

// ColumnCount stays last so that it equals the number of columns, here 4. The header labels in the
// constructor follow the same order.
enum Column { ModuleColumn, ChanelColumn, SinceColumn, StateColumn, ColumnCount };

const QColor ActiveColour(0xf4, 0xb6, 0xb0);
const QColor AcknowledgedColour(0xfb, 0xd9, 0xa8);
const QColor ClearedColour(0xff, 0xf2, 0xb8);

}  // namespace

AlarmList::AlarmList(AlarmBook* book, ChanelName chanel_name, QWidget* parent)
    : QWidget(parent),
      book_(book),
      chanel_name_(std::move(chanel_name)),
      table_(new QTreeWidget(this)),
      comment_(new QLineEdit(this)),
      acknowledge_(new QPushButton(tr("Квитировать"), this)) {
    setWindowTitle(tr("Тревоги"));
    table_->setObjectName(QStringLiteral("AlarmTable"));
    comment_->setObjectName(QStringLiteral("CommentEdit"));
    acknowledge_->setObjectName(QStringLiteral("AcknowledgeButton"));

    table_->setColumnCount(ColumnCount);
    table_->setHeaderLabels({tr("Модуль"), tr("Канал"), tr("С"), tr("Состояние")});
    table_->setRootIsDecorated(false);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    comment_->setPlaceholderText(tr("Комментарий (необязательно)"));
    acknowledge_->setToolTip(
        tr("Отметить выбранные тревоги как увиденные; тревога остаётся, пока не пропадёт её "
           "причина"));

    auto* controls = new QHBoxLayout;
    controls->addWidget(comment_, 1);
    controls->addWidget(acknowledge_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(table_, 1);
    layout->addLayout(controls);

    connect(table_, &QTreeWidget::itemSelectionChanged, this, &AlarmList::UpdateButton);
    connect(acknowledge_, &QPushButton::clicked, this, &AlarmList::AcknowledgeSelected);
    connect(comment_, &QLineEdit::returnPressed, this, &AlarmList::AcknowledgeSelected);
    // Without a book the list stays empty and the button disabled.
    if (book_) {
        connect(book_, &AlarmBook::raised, this, &AlarmList::Show);
        connect(book_, &AlarmBook::changed, this, &AlarmList::Show);
        // Only the channel text and the tool tip depend on the names, so the rows are renamed in
        // place. Show fills both hashes under the same id, so each row finds its alarm.
        connect(book_, &AlarmBook::names_changed, this, [this] {
            for (auto it = rows_.cbegin(); it != rows_.cend(); ++it) {
                Name(it.value(), alarms_.value(it.key()));
            }
        });
        // Show emits alarms_changed for these too, but nobody outside can be connected yet: the
        // owner has to ask for count and marks itself after construction.
        const QVector<history::Alarm> open = book_->open_alarms();
        for (const history::Alarm& alarm : open) {
            Show(alarm);
        }
    }
    // Set only after the loop, otherwise Show would scroll to each alarm of the initial fill.
    shown_at_start_ = true;
    UpdateButton();
}

int AlarmList::count() const {
    return alarms_.size();
}

// An active alarm outranks a cleared one, whatever the hash order: with one of each the module is
// Active. A cleared alarm still in alarms_ is necessarily unacknowledged, because Show removes the
// others, so no check is needed here.
AlarmList::Mark AlarmList::mark(int module) const {
    Mark mark = Mark::None;
    for (const history::Alarm& alarm : alarms_) {
        if (alarm.module != module) {
            continue;
        }
        if (alarm.active()) {
            return Mark::Active;
        }
        mark = Mark::Unacknowledged;
    }
    return mark;
}

QString AlarmList::ModuleText(int module) const {
    return module == history::DeviceSource ? tr("Устройство") : module_label(module);
}

QString AlarmList::describe(const history::Alarm& alarm) const {
    if (alarm.module == history::DeviceSource) {
        return tr("Нет связи с устройством");
    }
    // The name function may be empty, and calling an empty std::function throws. An empty name
    // leaves out the brackets.
    const QString chanel = chanel_name_ ? chanel_name_(alarm.module) : QString();
    if (chanel.isEmpty()) {
        return tr("Ошибка модуля %1").arg(module_label(alarm.module));
    }
    return tr("Ошибка модуля %1 (%2)").arg(module_label(alarm.module), chanel);
}

void AlarmList::Show(const history::Alarm& alarm) {
    if (!alarm.active() && alarm.is_acknowledged()) {
        alarms_.remove(alarm.id);
        // take gives null for an id that has no row, and deleting null does nothing. Deleting an
        // item also takes it out of the table.
        delete rows_.take(alarm.id);
        UpdateButton();
        emit alarms_changed();
        return;
    }
    alarms_.insert(alarm.id, alarm);
    // For a new id the hash inserts a null pointer, which marks the row as still to be created.
    // Being a reference, row also stores the new item in the hash.
    QTreeWidgetItem*& row = rows_[alarm.id];
    const bool added = !row;
    if (!row) {
        row = new QTreeWidgetItem(table_);
        // The id travels with the row, so that the selection handlers can get from a selected row
        // back to its alarm.
        row->setData(ModuleColumn, Qt::UserRole, alarm.id);
    }
    row->setText(ModuleColumn, ModuleText(alarm.module));
    row->setText(SinceColumn, QDateTime::fromMSecsSinceEpoch(alarm.raised)
                                  .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    QString state = alarm.active() ? tr("активна") : tr("снята");
    state +=
        QStringLiteral(", ") + (alarm.is_acknowledged() ? tr("квитирована") : tr("не квитирована"));
    row->setText(StateColumn, state);
    Name(row, alarm);
    // Cleared is tested first; such an alarm is unacknowledged here, since the other case returned
    // above. Acknowledging therefore changes the colour only while the alarm is active.
    const QColor colour = !alarm.active()           ? ClearedColour
                          : alarm.is_acknowledged() ? AcknowledgedColour
                                                    : ActiveColour;
    for (int column = 0; column < ColumnCount; ++column) {
        row->setBackground(column, colour);
    }
    if (added && shown_at_start_) {
        // A new alarm below the rows in sight would go unseen.
        table_->scrollToItem(row);
    }
    UpdateButton();
    emit alarms_changed();
}

void AlarmList::Name(QTreeWidgetItem* row, const history::Alarm& alarm) {
    row->setText(ChanelColumn, alarm.module == history::DeviceSource || !chanel_name_
                                   ? QString()
                                   : chanel_name_(alarm.module));
    QString tip = describe(alarm);
    if (alarm.is_acknowledged()) {
        tip += QLatin1Char('\n') + tr("Квитирована %1")
                                       .arg(QDateTime::fromMSecsSinceEpoch(alarm.acknowledged)
                                                .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    }
    if (!alarm.comment.isEmpty()) {
        tip += QLatin1Char('\n') + alarm.comment;
    }
    for (int column = 0; column < ColumnCount; ++column) {
        row->setToolTip(column, tip);
    }
}

// One unacknowledged alarm in the selection is enough: with three rows selected and two already
// acknowledged the button stays enabled, and AcknowledgeSelected sends only the third.
void AlarmList::UpdateButton() {
    bool any = false;
    const QList<QTreeWidgetItem*> selected = table_->selectedItems();
    for (const QTreeWidgetItem* row : selected) {
        const qint64 id = row->data(ModuleColumn, Qt::UserRole).toLongLong();
        any = any || !alarms_.value(id).is_acknowledged();
    }
    acknowledge_->setEnabled(any && book_);
}

void AlarmList::AcknowledgeSelected() {
    // Return in the comment field also leads here, regardless of whether the button is enabled, so
    // the book and the selection are checked again.
    if (!book_) {
        return;
    }
    QVector<qint64> ids;
    const QList<QTreeWidgetItem*> selected = table_->selectedItems();
    for (const QTreeWidgetItem* row : selected) {
        const qint64 id = row->data(ModuleColumn, Qt::UserRole).toLongLong();
        if (!alarms_.value(id).is_acknowledged()) {
            ids.append(id);
        }
    }
    if (ids.isEmpty()) {
        return;
    }
    // Read once and cleared before the loop, so all selected alarms get the same text. When there
    // was nothing to acknowledge, the return above leaves the typed comment in place.
    const QString comment = comment_->text().trimmed();
    comment_->clear();
    // The book answers with changed(), which may remove rows: the ids were
    // taken first.
    for (qint64 id : ids) {
        book_->acknowledge(id, comment);
    }
}

void mark_module_row(QWidget* window, int module, AlarmList::Mark mark) {
    const QString value = mark == AlarmList::Mark::Active ? QStringLiteral("active")
                          : mark == AlarmList::Mark::Unacknowledged
                              ? QStringLiteral("unacknowledged")
                              : QString();
    const QString number = QString::number(module);
    for (const char* prefix : {"ChanelSelector_", "Frequency_", "Diagnostic_"}) {
        // Widgets are found by object name, so module 3 looks for Frequency_3 and its siblings; a
        // name that is not on the window is skipped.
        QWidget* widget = window->findChild<QWidget*>(QLatin1String(prefix) + number);
        // An unset property reads as an empty string, which equals the value for None, so a widget
        // that was never marked is not polished needlessly.
        if (!widget || widget->property("alarm").toString() == value) {
            continue;
        }
        widget->setProperty("alarm", value);
        // A property the style sheet selects on takes effect only once the
        // widget is polished again.
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->update();
    }
}

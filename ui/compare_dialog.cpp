/*
 * Lists where two device configurations differ and builds a third from the rows the operator
 * ticks. The constructor either shows a notice that the two are equal, leaving table_ and take_
 * null, or fills the table through add_module_row() and add_control_row(). rows_ runs parallel to
 * the table: its entry i tells what table row i stands for, so inserting a row and appending to
 * rows_ belong together. The ticks live only in the table's name cells; ticked(), ticked_names()
 * and merged_into() read them afresh on each call.
 */
#include "ui/compare_dialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "device/config_options.h"
#include "link/config_changes.h"
#include "link/module_label.h"

namespace {

// The header labels are set in this order, and ColumnCount stays last so that it equals the number
// of columns.
enum Column { NameColumn, FrequencyColumn, DiagnosticColumn, ColumnCount };

// As the editor and DeviceConfig's equality count frequencies alike.
constexpr double FrequencyTolerance = 0.001;

// Tall and wide enough for every row and column, so the dialog asks for room
// for all of them; where the screen has less, the rows scroll.
class RowsTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

    QSize sizeHint() const override {
        const int frame = 2 * frameWidth();
        // Room for the scroll bar too: where the rows do not fit it appears,
        // and must not push the last column out of view.
        int width = frame + verticalScrollBar()->sizeHint().width();
        for (int column = 0; column < columnCount(); ++column) {
            // The wider of contents and heading, so that neither is cut.
            width +=
                std::max(sizeHintForColumn(column), horizontalHeader()->sectionSizeHint(column));
        }
        int height = frame + horizontalHeader()->sizeHint().height();
        for (int row = 0; row < rowCount(); ++row) {
            height += rowHeight(row);
        }
        return QSize(width, height);
    }
    // A few rows at least; narrower only as a last resort on a tiny screen.
    QSize minimumSizeHint() const override {
        const QSize all = sizeHint();
        // With a 24 pixel header, 30 pixel rows and a 1 pixel frame, ten rows ask for 326 pixels
        // but settle for 146, four rows' worth; two rows need only their full 86.
        const int row = rowCount() > 0 ? rowHeight(0) : fontMetrics().height();
        return QSize(std::min(all.width(), 20 * fontMetrics().averageCharWidth()),
                     std::min(all.height(), horizontalHeader()->sizeHint().height() + 4 * row +
                                                2 * frameWidth()));
    }
};

QString frequency_text(const ConfigOptions::Frequency& frequency) {
    // Both values go into one arg() call, so a percent sign in a channel name is not taken for a
    // place marker.
    return ConfigChanges::tr("%1 МГц (%2)")
        .arg(QString::number(frequency.value(), 'f', 2), frequency.channel_name());
}

QString diagnostic_text(bool on) {
    return on ? ConfigChanges::tr("вкл") : ConfigChanges::tr("выкл");
}

// The editor's value alone where the file has the same; else both, the
// difference in bold.
QTableWidgetItem* value_item(const QString& edited, const QString& file, bool differs) {
    // Diagnostics on in the editor and off in the file give "вкл → выкл"; on in both gives just
    // "вкл".
    auto* item =
        new QTableWidgetItem(differs ? CompareDialog::tr("%1 → %2").arg(edited, file) : edited);
    item->setFlags(Qt::ItemIsEnabled);
    if (differs) {
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
    }
    return item;
}

QTableWidgetItem* name_item(const QString& name) {
    auto* item = new QTableWidgetItem(name);
    // The box is drawn only because a check state is set. It starts clear, so nothing is taken
    // from the file unless the operator asks for it.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    return item;
}

}  // namespace

CompareDialog::CompareDialog(const DeviceConfig& edited, const DeviceConfig& file,
                             const QString& file_name, QWidget* parent)
    : QDialog(parent), file_(file) {
    setObjectName(QStringLiteral("CompareDialog"));
    setWindowTitle(tr("Сравнение с файлом"));
    auto* layout = new QVBoxLayout(this);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("CompareSummary"));
    summary_->setWordWrap(true);
    summary_->setToolTip(QFileInfo(file_name).absoluteFilePath());
    layout->addWidget(summary_);
    auto* buttons = new QDialogButtonBox(this);
    const QString shown_name = QFileInfo(file_name).fileName();

    // Returning here leaves rows_ empty, so the loops over it never touch the null table_, and
    // ticked() gives an empty list.
    if (edited == file) {
        summary_->setText(
            tr("Конфигурация в файле «%1» совпадает с конфигурацией в редакторе.").arg(shown_name));
        QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
        close->setText(tr("Закрыть"));
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        return;
    }

    summary_->setText(tr("Файл «%1» отличается от редактора в строках ниже: значение в редакторе "
                         "→ значение в файле. Отмеченные строки будут взяты из файла в редактор; "
                         "в устройство ничего не записывается.")
                          .arg(shown_name));
    table_ = new RowsTable(0, ColumnCount, this);
    table_->setObjectName(QStringLiteral("CompareTable"));
    table_->setHorizontalHeaderLabels({tr("Модуль"), tr("Частота"), tr("Диагностика")});
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    for (int module = 0; module < ModuleCount; ++module) {
        add_module_row(module, edited);
    }
    // Added after the modules, so the rows run in module order with the control module last.
    add_control_row(edited);
    layout->addWidget(table_, 1);

    take_ = buttons->addButton(tr("Взять отмеченные"), QDialogButtonBox::AcceptRole);
    take_->setObjectName(QStringLiteral("TakeButton"));
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setText(tr("Отмена"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected only once the rows are filled and take_ exists, because the handler uses the
    // button without checking it. The direct call below sets the first state: nothing is ticked
    // yet, so the button starts disabled.
    connect(table_, &QTableWidget::itemChanged, this, &CompareDialog::update_take_button);
    update_take_button();
}

void CompareDialog::add_module_row(int module, const DeviceConfig& edited) {
    const auto n = static_cast<uint8_t>(module);
    ConfigOptions::Frequency edited_frequency(n, 0.0);
    ConfigOptions::Frequency file_frequency(n, 0.0);
    edited_frequency.read(edited);
    file_frequency.read(file_);
    ConfigOptions::Diagnostic edited_diagnostic(n, false);
    ConfigOptions::Diagnostic file_diagnostic(n, false);
    edited_diagnostic.read(edited);
    file_diagnostic.read(file_);
    // Either difference is enough for a row. 474.0 against 474.0005 counts as the same frequency,
    // 474.0 against 474.25 does not.
    const bool frequency_differs =
        std::fabs(edited_frequency.value() - file_frequency.value()) > FrequencyTolerance;
    const bool diagnostic_differs = edited_diagnostic.value() != file_diagnostic.value();
    if (!frequency_differs && !diagnostic_differs) {
        return;
    }
    const int row = table_->rowCount();
    table_->insertRow(row);
    table_->setItem(row, NameColumn, name_item(tr("Модуль %1").arg(module_label(module))));
    table_->setItem(row, FrequencyColumn,
                    value_item(frequency_text(edited_frequency), frequency_text(file_frequency),
                               frequency_differs));
    table_->setItem(row, DiagnosticColumn,
                    value_item(diagnostic_text(edited_diagnostic.value()),
                               diagnostic_text(file_diagnostic.value()), diagnostic_differs));
    rows_ << module;
}

void CompareDialog::add_control_row(const DeviceConfig& edited) {
    ConfigOptions::ControlDemod edited_control(0);
    ConfigOptions::ControlDemod file_control(0);
    edited_control.read(edited);
    file_control.read(file_);
    if (edited_control.value() == file_control.value()) {
        return;
    }
    const int row = table_->rowCount();
    table_->insertRow(row);
    table_->setItem(row, NameColumn, name_item(tr("Контрольный модуль")));
    // The control module is one number for the whole device: it has neither
    // a frequency nor diagnostics of its own.
    table_->setItem(
        row, FrequencyColumn,
        value_item(module_label(edited_control.value()), module_label(file_control.value()), true));
    // The one value covers the frequency and diagnostic columns (3 - 1 = 2), so the diagnostic
    // cell of this row has no item.
    table_->setSpan(row, FrequencyColumn, 1, ColumnCount - FrequencyColumn);
    rows_ << ControlRow;
}

QList<int> CompareDialog::listed() const {
    return rows_;
}

// Gives what the rows stand for, not their places in the table: with rows_ holding 2, 5 and 16 and
// the last two rows ticked, the result is 5 and 16.
QList<int> CompareDialog::ticked() const {
    QList<int> rows;
    for (int row = 0; row < rows_.size(); ++row) {
        if (table_->item(row, NameColumn)->checkState() == Qt::Checked) {
            rows << rows_.at(row);
        }
    }
    return rows;
}

QStringList CompareDialog::ticked_names() const {
    QStringList names;
    for (int row = 0; row < rows_.size(); ++row) {
        const QTableWidgetItem* item = table_->item(row, NameColumn);
        if (item->checkState() == Qt::Checked) {
            names << item->text();
        }
    }
    return names;
}

DeviceConfig CompareDialog::merged_into(const DeviceConfig& edited) const {
    QList<int> modules = ticked();
    // ControlRow is not a module number, so it is taken out of the list and passed on as a flag: 5
    // and 16 become module 5 with control true.
    const bool control = modules.removeAll(ControlRow) > 0;
    return ConfigOptions::with_settings_from(edited, file_, modules, control);
}

void CompareDialog::update_take_button() {
    take_->setEnabled(!ticked().isEmpty());
}

void CompareDialog::fit_into(const QRect& available, const QRect& owner, const QMargins& frame) {
    // The fonts of the window's style sheet decide the columns' widths.
    ensurePolished();
    if (table_ != nullptr) {
        // Must follow the polishing above and come before the size hint is read, since the table's
        // hint is summed from these row heights and column contents.
        table_->resizeColumnsToContents();
        table_->resizeRowsToContents();
        table_->updateGeometry();
    }
    layout()->activate();
    // The room left for the dialog's contents: 1000 pixels of screen with 8 of frame on either
    // side leave 984.
    const QSize room = available.size().shrunkBy(frame);
    const QSize wanted = sizeHint();
    const int width = std::min(wanted.width(), room.width());
    // The summary wraps: its height follows the width it is given.
    const int height =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : wanted.height();
    const QSize size(width, std::min(std::max(height, wanted.height()), room.height()));
    // The room is applied last, so it wins even over the minimum size.
    resize(size.expandedTo(minimumSizeHint()).boundedTo(room));

    QRect outer(QPoint(0, 0), this->size().grownBy(frame));
    outer.moveCenter(owner.center());
    // move() places the frame's corner, so the outer rectangle is the one kept on the screen.
    // QRect's right() is left + width - 1, hence the + 1: on a screen 1920 wide starting at 0, a
    // window 800 wide goes no further right than 1120. The inner max() keeps the upper limit from
    // falling below the lower, which std::clamp requires; a window wider than the screen then
    // starts at its left edge.
    const int x = std::clamp(outer.x(), available.left(),
                             std::max(available.left(), available.right() + 1 - outer.width()));
    const int y = std::clamp(outer.y(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - outer.height()));
    // Placed before it is shown, so the dialog does not centre itself on the
    // whole screen instead.
    move(x, y);
}

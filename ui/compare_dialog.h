#pragma once

#include <QDialog>
#include <QList>
#include <QMargins>
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>

#include "device/device_config.h"

class QLabel;
class QPushButton;
class QTableWidget;

// The editor's configuration beside a file's, one row for each module that
// differs (value in the editor → value in the file) and one for the control
// module when that differs. The operator ticks the rows to take from the
// file; merged_into() gives the configuration they make. Nothing is applied
// here: the window turns the answer into one command of the editor.
class CompareDialog : public QDialog {
    Q_OBJECT

public:
    // The row of the control module, after the sixteen modules.
    static constexpr int ControlRow = ModuleCount;

    CompareDialog(const DeviceConfig& edited, const DeviceConfig& file, const QString& file_name,
                  QWidget* parent = nullptr);

    // What each listed row stands for: a module's number, or ControlRow.
    QList<int> listed() const;
    QList<int> ticked() const;
    // The rows ticked, as the table names them.
    QStringList ticked_names() const;
    // The given configuration with the ticked modules' frequency and
    // diagnostics, and the control module if ticked, from the file; every
    // other bit of it kept.
    DeviceConfig merged_into(const DeviceConfig& edited) const;

    // Sized to its rows as far as the available part of the screen allows,
    // and placed over `owner` inside it; `frame` is what the window system
    // adds around a window.
    void fit_into(const QRect& available, const QRect& owner, const QMargins& frame);

private:
    void add_module_row(int module, const DeviceConfig& edited);
    void add_control_row(const DeviceConfig& edited);
    void update_take_button();

    DeviceConfig file_;
    QLabel* summary_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* take_ = nullptr;
    QList<int> rows_;
};

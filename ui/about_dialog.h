#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>

namespace Ui {
class AboutDialog;
}

class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent);
    ~AboutDialog() override;

    // The device the application is connected to; without one the line is
    // not shown. Called before the dialog is shown, which fixes its size.
    void set_device(uint16_t id, const QString& port);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Ui::AboutDialog* ui_;
};

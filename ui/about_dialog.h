#pragma once

#include <QDialog>

namespace Ui {
class AboutDialog;
}

class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent);
    ~AboutDialog() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Ui::AboutDialog* ui_;
};

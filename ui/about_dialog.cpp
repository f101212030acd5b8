/*
 * Shows the application version with its release date and, once set_device has supplied them, the
 * id and port of the connected device.
 */
#include "ui/about_dialog.h"

#include <QCoreApplication>
#include <QResizeEvent>

#include "ui_about_dialog.h"
#include "version.h"

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), ui_(new Ui::AboutDialog) {
    ui_->setupUi(this);
    // Closing deletes the dialog, so it has to be created with new, and a plain pointer to it
    // dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    const QString version = tr("%1 (от %2)")
                                .arg(QCoreApplication::applicationVersion(),
                                     QString::fromLatin1(ZENTAR_RELEASE_DATE).trimmed());
    ui_->version_->setText(version);
    ui_->device_caption_->hide();
    ui_->device_->hide();
}

void AboutDialog::set_device(uint16_t id, const QString& port) {
    // The id is padded to four upper-case hex digits: 0x1a3 gives 01A3.
    ui_->device_->setText(
        tr("%1 на порту %2")
            .arg(QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper(), port));
    ui_->device_caption_->show();
    ui_->device_->show();
}

AboutDialog::~AboutDialog() {
    delete ui_;
}

void AboutDialog::resizeEvent(QResizeEvent* /*event*/) {
    // The first layout pass settles the size; from then on it stays.
    setFixedSize(size());
}

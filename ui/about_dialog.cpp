#include "ui/about_dialog.h"

#include <QCoreApplication>
#include <QResizeEvent>

#include "ui_about_dialog.h"
#include "version.h"

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), ui_(new Ui::AboutDialog) {
    ui_->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    const QString version = tr("%1 (от %2)")
                                .arg(QCoreApplication::applicationVersion(),
                                     QString::fromLatin1(ZENTAR_RELEASE_DATE).trimmed());
    ui_->version_->setText(version);
}

AboutDialog::~AboutDialog() {
    delete ui_;
}

void AboutDialog::resizeEvent(QResizeEvent* /*event*/) {
    // The first layout pass settles the size; from then on it stays.
    setFixedSize(size());
}

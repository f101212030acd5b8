#include "ui/about_dialog.h"

#include <QCoreApplication>
#include <QResizeEvent>

#include "ui_about_dialog.h"

namespace {
// Kept with the trailing blank it was written with; only the trimmed date shows.
const char kBuildDate[] = "09.02.2016 ";
}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), ui_(new Ui::AboutDialog) {
    ui_->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    const QString version = QCoreApplication::applicationVersion() + QStringLiteral(" (от ") +
                            QString::fromLatin1(kBuildDate).trimmed() + QStringLiteral(")");
    ui_->version_->setText(version);
}

AboutDialog::~AboutDialog() {
    delete ui_;
}

void AboutDialog::resizeEvent(QResizeEvent* /*event*/) {
    // The first layout pass settles the size; from then on it stays.
    setFixedSize(size());
}

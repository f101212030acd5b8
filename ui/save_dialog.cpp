/*
 * Sets up a save dialog that frees itself on closing and hands the chosen path to the callback;
 * cancelling calls nothing.
 */
#include "ui/save_dialog.h"

#include <QFileDialog>

void ask_where_to_save(QWidget* parent, const QString& object_name, const QString& title,
                       const QString& filter, const QString& suffix,
                       std::function<void(const QString& path)> chosen) {
    auto* dialog = new QFileDialog(parent, title, QString(), filter);
    dialog->setObjectName(object_name);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(suffix);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // With the parent as context, the callback cannot run once the parent is destroyed.
    QObject::connect(dialog, &QFileDialog::fileSelected, parent, std::move(chosen));
    dialog->open();
}

#pragma once

#include <QString>
#include <functional>

class QWidget;

// Asks where to save, in a file dialog that is opened rather than run in a
// loop of its own: the answer comes back to `chosen` with the path, and the
// window and the poll cycle go on meanwhile. The dialog is named for tests
// and goes when it closes.
void ask_where_to_save(QWidget* parent, const QString& object_name, const QString& title,
                       const QString& filter, const QString& suffix,
                       std::function<void(const QString& path)> chosen);

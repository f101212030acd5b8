#pragma once

#include <QString>

// The window's style sheet from the resources. Without it the window still
// works, only plainer, so a failure is logged and an empty sheet returned.
QString load_style_sheet(const QString& path = QStringLiteral(":/style.qss"));

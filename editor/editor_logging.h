#pragma once

#include <QLoggingCategory>

// "zentar.editor": configuration files, the zero configuration and the
// channel table. Info and debug are off unless QT_LOGGING_RULES enables them.
Q_DECLARE_LOGGING_CATEGORY(lcEditor)

#include "ui/window_log.h"

Q_LOGGING_CATEGORY(zentarUi, "zentar.ui", QtWarningMsg)
Q_LOGGING_CATEGORY(lcLink, "zentar.link", QtWarningMsg)
Q_LOGGING_CATEGORY(lcLevels, "zentar.levels", QtWarningMsg)

/*
 * Defines the window's log category, once for all includers.
 */
#include "ui/window_log.h"

// Debug and info start disabled; logging rules can override.
Q_LOGGING_CATEGORY(zentarUi, "zentar.ui", QtWarningMsg)

/*
 * Defines the history's log category, silent below warnings by default.
 */
#include "history/history_logging.h"

Q_LOGGING_CATEGORY(lcHistory, "zentar.history", QtWarningMsg)

/*
 * Defines the two logging categories, both enabled from warnings up by default.
 */
#include "link/link_logging.h"

Q_LOGGING_CATEGORY(lcLink, "zentar.link", QtWarningMsg)
Q_LOGGING_CATEGORY(lcLevels, "zentar.levels", QtWarningMsg)

/*
 * Defines lcApp once, so code including the header shares one category.
 */
#include "app/app_logging.h"

Q_LOGGING_CATEGORY(lcApp, "zentar.app", QtWarningMsg)

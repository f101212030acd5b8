#pragma once

#include <QLoggingCategory>

#include "link/link_logging.h"

// The window's own log: warnings for real faults only, so a normal run says
// nothing; QT_LOGGING_RULES="zentar.ui.info=true" shows what the operator
// was told.
Q_DECLARE_LOGGING_CATEGORY(zentarUi)

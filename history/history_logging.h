#pragma once

#include <QLoggingCategory>

// The history database and the alarms: a database that cannot be used, and
// settings that fall back to their defaults. Warnings only by default.
Q_DECLARE_LOGGING_CATEGORY(lcHistory)

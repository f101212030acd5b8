#pragma once

#include <QLoggingCategory>

// The device link's messages: ports opened, closed, lost and reopened,
// time-outs and rejected writes at info level, every frame at debug level.
// Both are off unless QT_LOGGING_RULES turns them on, for example
// "zentar.device.info=true"; warnings are for faults nobody else reports.
Q_DECLARE_LOGGING_CATEGORY(lcDevice)

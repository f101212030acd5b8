#pragma once

#include <QLoggingCategory>

#ifdef __clang__
// qCInfo(category) << ..., Qt's documented form, leaves the macro's variadic
// arguments empty, which clang's pedantic mode flags before C++20.
#pragma clang diagnostic ignored "-Wgnu-zero-variadic-macro-arguments"
#endif

// The device link's messages: ports opened, closed, lost and reopened,
// time-outs and rejected writes at info level, every frame at debug level.
// Both are off unless QT_LOGGING_RULES turns them on, for example
// "zentar.device.info=true"; warnings are for faults nobody else reports.
Q_DECLARE_LOGGING_CATEGORY(lcDevice)

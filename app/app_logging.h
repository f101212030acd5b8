#pragma once

#include <QLoggingCategory>

#ifdef __clang__
// qCInfo(category) << ..., Qt's documented form, leaves the macro's variadic
// arguments empty, which clang's pedantic mode flags before C++20.
#pragma clang diagnostic ignored "-Wgnu-zero-variadic-macro-arguments"
#endif

// The registry's messages: why a start did not connect, and whether a
// configuration read from the device went into the editor. Info and debug
// are off unless QT_LOGGING_RULES turns them on ("zentar.app.info=true").
Q_DECLARE_LOGGING_CATEGORY(lcApp)

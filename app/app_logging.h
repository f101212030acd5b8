#pragma once

#include <QLoggingCategory>

// The registry's messages: why a start did not connect, and whether a
// configuration read from the device went into the editor. Info and debug
// are off unless QT_LOGGING_RULES turns them on ("zentar.app.info=true").
Q_DECLARE_LOGGING_CATEGORY(lcApp)

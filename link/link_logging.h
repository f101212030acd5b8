#pragma once

#include <QLoggingCategory>

// The events of the event log, by where they happen: the line and the device
// on it (ports, identification, configuration read and written), and the
// modules' error lamps. Files and edits use the editor's "zentar.editor".
// Off below warnings like the rest; "zentar.link.info=true" sends them to
// the system's log.
Q_DECLARE_LOGGING_CATEGORY(lcLink)
Q_DECLARE_LOGGING_CATEGORY(lcLevels)

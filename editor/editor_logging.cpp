/*
 * Defines the lcEditor logging category, which passes warnings and above by default.
 */
#include "editor/editor_logging.h"

Q_LOGGING_CATEGORY(lcEditor, "zentar.editor", QtWarningMsg)

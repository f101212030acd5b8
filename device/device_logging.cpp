/*
 * Defines the logging category that its header declares.
 */
#include "device/device_logging.h"

// The QtWarningMsg threshold is what silences info and debug by default.
Q_LOGGING_CATEGORY(lcDevice, "zentar.device", QtWarningMsg)

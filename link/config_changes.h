#pragma once

#include <QCoreApplication>
#include <QStringList>

#include "device/device_config.h"

// What writing one configuration over another changes on the device, one
// line per changed setting, in module order, the control module last.
class ConfigChanges {
    Q_DECLARE_TR_FUNCTIONS(ConfigChanges)

public:
    static QStringList between(const DeviceConfig& device, const DeviceConfig& written);
    // One line telling that a device's configuration changed, and how.
    static QString changed_text(const QStringList& changes);
};

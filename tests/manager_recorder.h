/*
 * Collects what a manager signals so that a test can check the order and the arguments afterwards.
 * Recorder subscribes on construction; its handlers store the argument, where there is one, and
 * then add the event's name through add. Tests read the public fields directly, and folded
 * shortens a sequence of names whose number of levels depends on timing.
 */
#pragma once

#include <QObject>
#include <QStringList>
#include <memory>

#include "device/com_port_manager.h"

// Every signal of a manager, in the order they came, with their arguments.
class Recorder : public QObject {
public:
    explicit Recorder(AbstractComPortManager* manager) {
        connect(manager, &AbstractComPortManager::on_open, this, [this] { add("open"); });
        // The value is stored before the name is added, so whoever finds the name in events finds
        // the value too.
        connect(manager, &AbstractComPortManager::on_open_error, this, [this](QString text) {
            open_error = text;
            add("open_error");
        });
        connect(manager, &AbstractComPortManager::on_id, this, [this](uint16_t value) {
            id = value;
            add("id");
        });
        connect(manager, &AbstractComPortManager::on_config, this, [this](DeviceConfig value) {
            configs.append(value);
            add("config");
        });
        connect(manager, &AbstractComPortManager::on_levels, this,
                [this](std::shared_ptr<byte> value) {
                    // Sharing the pointer keeps the block of levels alive at least until clear.
                    levels.append(value);
                    add("levels");
                });
        connect(manager, &AbstractComPortManager::on_disconnect, this,
                [this] { add("disconnect"); });
        connect(manager, &AbstractComPortManager::on_error, this, [this] { add("error"); });
        connect(manager, &AbstractComPortManager::on_close, this, [this] { add("close"); });
        // Kept apart, so the sequences of the design's signals read as before.
        connect(manager, &AbstractComPortManager::on_loss, this,
                [this](LinkLoss reason) { losses.append(reason); });
    }

    int count(const QString& name) const { return events.count(name); }
    // open_error and id keep their last values, so after clear only events tells whether a new one
    // came.
    void clear() {
        events.clear();
        losses.clear();
        configs.clear();
        levels.clear();
    }

    QStringList events;
    QString open_error;
    uint16_t id = 0;
    QList<DeviceConfig> configs;
    QList<std::shared_ptr<byte>> levels;
    QList<LinkLoss> losses;

private:
    void add(const QString& name) { events.append(name); }
};

// Events with repeated levels folded, to compare sequences.
inline QStringList folded(const QStringList& events) {
    QStringList result;
    for (const QString& e : events) {
        // Only neighbours are joined: levels, levels, config, levels becomes levels, config,
        // levels.
        if (e == "levels" && !result.isEmpty() && result.last() == "levels") {
            continue;
        }
        result.append(e);
    }
    return result;
}

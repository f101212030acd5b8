#pragma once

#include <QObject>

class QSocketNotifier;

// Ends the event loop on SIGINT and SIGTERM (Ctrl+C, logout, a service manager)
// instead of letting the signal kill the process, so the window, the serial
// port and settings.ini are shut down and written as on a normal exit.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    void on_signal();

    QSocketNotifier* notifier_ = nullptr;
};

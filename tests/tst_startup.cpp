#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "simulator/device_simulator.h"

namespace {

const QByteArray ReadLevels = QByteArray::fromHex("a5020305");

// The offscreen platform has no window system: it says so whenever a shown
// window gets a fixed size, or a dock (the alarm dock, on a module in error)
// is raised. Those lines are the platform's, not the application's.
const QByteArrayList OffscreenNotices = {"This plugin does not support propagateSizeHints()",
                                         "This plugin does not support raise()"};

QByteArrayList warnings_in(const QByteArray& output) {
    QByteArrayList lines;
    for (const QByteArray& line : output.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !OffscreenNotices.contains(trimmed)) {
            lines.append(trimmed);
        }
    }
    return lines;
}

}  // namespace

// zentar4 as a process: started in a folder of its own, the way an operator's
// shortcut starts it, against the simulator on a pseudo-terminal.
class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void shouldComeUpConnectedAndKeepThePortAfterQuitting();
    void shouldQuitOnTerminationWhileAnErrorIsShown();

private:
    QProcess* start(const QString& folder, const QString& runtime,
                    const QString& logging_rules = QString());
};

QProcess* TestStartup::start(const QString& folder, const QString& runtime,
                             const QString& logging_rules) {
    auto* process = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (logging_rules.isEmpty()) {
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
    } else {
        env.insert(QStringLiteral("QT_LOGGING_RULES"), logging_rules);
    }
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(folder);
    process->start(QStringLiteral(ZENTAR4_EXECUTABLE), QStringList());
    return process;
}

void TestStartup::shouldComeUpConnectedAndKeepThePortAfterQuitting() {
    QTemporaryDir folder;
    QTemporaryDir runtime;
    QVERIFY(folder.isValid() && runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    DeviceSimulator sim;
    sim.set_paced(false);
    const QString link = folder.filePath(QStringLiteral("zentar"));
    QVERIFY2(sim.start_pty(link), qPrintable(sim.error_string()));
    {
        QSettings ini(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Connection/Port"), link);
        ini.setValue(QStringLiteral("Connection/AutoConnect"), true);
        ini.setValue(QStringLiteral("Connection/ExtraPorts"), QStringList{link});
    }

    QProcess* app = start(folder.path(), runtime.path());
    QVERIFY2(app->waitForStarted(10000), qPrintable(app->errorString()));

    // Levels are only polled once the device has been identified and its
    // configuration read: the application is up and connected.
    int levels_requests = 0;
    connect(&sim, &DeviceSimulator::request_received, this, [&](const QByteArray& frame) {
        if (frame == ReadLevels) {
            ++levels_requests;
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(levels_requests >= 3, 20000);

    app->terminate();
    QVERIFY(app->waitForFinished(10000));
    QCOMPARE(app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(app->exitCode(), 0);
    const QByteArray errors = app->readAllStandardError();
    QVERIFY2(warnings_in(errors).isEmpty(), errors.constData());

    QSettings ini(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("Connection/Port")).toString(), link);
    QCOMPARE(ini.value(QStringLiteral("Connection/AutoConnect")).toString(),
             QStringLiteral("true"));
    QCOMPARE(ini.value(QStringLiteral("Connection/ExtraPorts")).toStringList(), QStringList{link});
}

void TestStartup::shouldQuitOnTerminationWhileAnErrorIsShown() {
    QTemporaryDir folder;
    QTemporaryDir runtime;
    QVERIFY(folder.isValid() && runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A plain file named as the port: opening it as a serial port fails.
    const QString port = folder.filePath(QStringLiteral("not-a-port"));
    {
        QFile plain(port);
        QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    {
        QSettings ini(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Connection/Port"), port);
        ini.setValue(QStringLiteral("Connection/AutoConnect"), true);
        ini.setValue(QStringLiteral("Connection/ExtraPorts"), QStringList{port});
    }

    // The window says on its log when it shows an error: the box is up.
    QProcess* app = start(folder.path(), runtime.path(), QStringLiteral("zentar.ui.info=true"));
    QVERIFY2(app->waitForStarted(10000), qPrintable(app->errorString()));
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += app->readAllStandardError()).contains("zentar.ui:"), 20000);

    app->terminate();
    QVERIFY(app->waitForFinished(10000));
    QCOMPARE(app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(app->exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"

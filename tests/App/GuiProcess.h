#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The GUI mode of the built program, offscreen unless the extra environment names a display, with its own data
// root, preferences and runtime folder. Stopped with SIGTERM (then SIGKILL) when the object goes.
class GuiProcess
{
public:
    explicit GuiProcess(const QString& dataRoot, const QStringList& extraEnvironment = {});
    ~GuiProcess();

    QString runtimeDir() const;
    // "NAME=value" entries that make another launch share this one's data root, runtime folder and display.
    const QStringList& environment() const { return m_environment; }
    QProcess& process() { return m_process; }

    // Starts the program with the arguments; false when it did not start.
    bool start(const QStringList& arguments = {});
    QString log() const;
    // Waits until the log holds the text; false when the process ended or the time ran out.
    bool waitForLog(const QString& text, int timeoutMs = 30000);
    bool socketReady() const;

    // Starts the program with these arguments and environment entries, without waiting.
    static void startVerdanth(QProcess& process, const QStringList& arguments, const QStringList& environment);

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_dataRoot;
    QStringList m_environment;
    QProcess m_process;
};

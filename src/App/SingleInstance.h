#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

// One running Verdanth per user and data root: a later launch hands its files to the running one over a
// local socket that only this user can reach, and ends.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Forwarded, // a running instance took the files; this process should end
        NoAnswer, // a running instance accepted the connection but did not confirm
        Listening, // this process is the running instance now
        Unavailable, // no private socket could be had; run on alone
        StillQuitting // the instance holding the lock took no files and did not end in time: it is quitting
    };
    // How long a later launch waits for the running instance to take its files.
    static constexpr int kAnswerTimeoutMs = 15000;

    // The socket in $XDG_RUNTIME_DIR when it is private to the user, else in a private folder under the
    // temporary folder; the name holds the user id and a digest of the data root. Empty when neither
    // folder is private.
    static QString socketPath(const QString& dataRoot);

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance when it can take the lock beside the socket (a socket left by a crash is
    // then replaced), else hands the paths to the instance that holds it, waiting for it to listen.
    Outcome start(const QStringList& paths, int timeoutMs = kAnswerTimeoutMs);
    // Sends the paths and waits for the running instance to confirm; Listening when no one listens.
    static Outcome forward(const QString& socketPath, const QStringList& paths, int timeoutMs = kAnswerTimeoutMs);
    // The application quits: later launches get no answer any more and wait for the lock instead, which this
    // process keeps until it has ended, so a start never runs beside the end of this one.
    void quitting();

Q_SIGNALS:
    // Absolute paths sent by a later launch; possibly none (it only asked to be shown).
    void filesReceived(const QStringList& paths);

private:
    Outcome listen();
    void acceptConnections();

    QString m_socketPath;
    // An flock(2) on the file beside the socket, held for the life of the running instance and dropped by the
    // kernel however the process ends. Qt 6.4's listen() with UserAccessOption silently replaces a live socket,
    // so the lock, not the socket, decides which launch runs.
    int m_lockFd = -1;
    bool m_quitting = false;
    QLocalServer m_server;
};

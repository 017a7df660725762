#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (a session logout, `kill`) and SIGINT (Ctrl+C in a terminal) turned into a call on the main thread, so
// the process ends through the same quit as the Quit command instead of dying where it stands with the last typing
// unsaved. The handler only writes the signal's number into a pipe, which is all that is safe there. After the
// first signal the default actions are back: a second one ends a quit that hangs. One object per process.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe or the handlers could not be set up; the signals then keep their default action.
    bool isInstalled() const { return m_notifier != nullptr; }
    // "SIGTERM", "SIGINT", or the number.
    static QString name(int signalNumber);

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};

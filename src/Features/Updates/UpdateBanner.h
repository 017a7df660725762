#pragma once

#include "Features/Updates/ReleaseNotesView.h"
#include "Features/Updates/UpdateController.h"

#include <QFrame>
#include <QPointer>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class ReaderSettingsStore;

// The bar over the top of a main window's content: a failed install, an update ready to install or one that is
// available, with the actions that fit. Hidden when there is nothing to say. It holds no update logic of its own
// beyond choosing the bar and confirming a restart that would stop work.
class UpdateBanner : public QFrame
{
    Q_OBJECT
public:
    enum class Bar { none, failure, ready, available };
    // First match wins: a failure, a dismissed banner, then the phase.
    static Bar choose(
        const std::optional<QString>& installFailure, bool dismissed, const UpdateController::Phase& phase);

    UpdateBanner(UpdateController& controller, ReaderSettingsStore* readerSettings, QWidget* parent = nullptr);

    Bar bar() const { return m_bar; }
    QString message() const;
    // The notes sheet while it is open.
    ReleaseNotesView* notesView() const { return m_notes; }
    // The height the bar takes at this width, its outer margins included.
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

    // "Restart Now": confirms when something would be stopped, then installs and asks the application to quit.
    void restartNow();

    // Answers the restart confirmation instead of showing it, for tests; the handler gets the message.
    static void setConfirmationHandlerForTesting(std::function<bool(const QString& message)> handler);

Q_SIGNALS:
    // The bar or its contents changed; the window lays it out again.
    void barChanged();

private:
    void rebuild();
    void install();
    void showNotes();
    QPushButton* addButton(const QString& text, const QString& name, std::function<void()> action);

    UpdateController& m_controller;
    ReaderSettingsStore* m_readerSettings = nullptr;
    Bar m_bar = Bar::none;
    QLabel* m_icon = nullptr;
    QLabel* m_message = nullptr;
    QHBoxLayout* m_row = nullptr;
    QList<QWidget*> m_controls;
    QPointer<ReleaseNotesView> m_notes;
};

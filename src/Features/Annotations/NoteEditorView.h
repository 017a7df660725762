#pragma once

#include "Core/Support/Result.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AnnotationsController;
class NotePreview;
class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class ReaderSettingsStore;

// The editor of the window's note draft: Markdown in a monospaced editor or rendered in one preview, saved
// 0.7 s after typing stops, on a switch to Preview, on "Done" and when it leaves the screen. It holds no note of
// its own; every save and delete goes through the controller. Main thread only.
class NoteEditorView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSaveDelayMs = 700;
    static constexpr int kMaxSaveDelayMs = 3600 * 1000;
    // kSaveDelayMs, or the whole number of milliseconds in VERDANTH_NOTE_SAVE_DELAY_MS (up to an hour).
    static int saveDelayMs();

    NoteEditorView(AnnotationsController* annotations, ReaderSettingsStore* settings,
        std::unique_ptr<NotePreview> preview, QWidget* parent = nullptr);
    ~NoteEditorView() override;

    // For tests: a shorter autosave delay, and the answer the delete confirmation gets instead of asking.
    void setSaveDelay(int milliseconds) { m_saveTimer.setInterval(milliseconds); }
    const QTimer& autosaveTimer() const { return m_saveTimer; }
    static void setNextDeleteAnswer(std::optional<bool> confirm);

    bool isPreview() const { return m_preview; }
    void setPreview(bool preview);
    // "Done": saves, and clears the draft only when the save succeeded and did not join another window's text to
    // the typing (that stays on screen to be seen).
    void done();
    void requestDelete();

    // Parts, for tests and screenshots.
    QPlainTextEdit* textEdit() const { return m_edit; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* doneButton() const { return m_done; }
    QLabel* errorLabel() const { return m_error; }
    QLabel* conflictLabel() const { return m_conflict; }
    bool showsEmptyState() const;

Q_SIGNALS:
    // The note the keyboard was in closed (Done, Delete): the keys belong back where the note came from.
    void keyboardReleased();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void draftChanged();
    void conflictChanged();
    void saveErrorChanged();
    void textEdited();
    void takeKeyboard();
    void scheduleSave();
    Status saveNow();
    void renderPreview();

    QPointer<AnnotationsController> m_annotations;
    ReaderSettingsStore* m_settings;
    std::unique_ptr<NotePreview> m_previewView;
    bool m_preview = false;
    QTimer m_saveTimer;

    QStackedWidget* m_states = nullptr;
    QLabel* m_label = nullptr;
    QAbstractButton* m_editMode = nullptr;
    QAbstractButton* m_previewMode = nullptr;
    QStackedWidget* m_body = nullptr;
    QPlainTextEdit* m_edit = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_conflict = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_done = nullptr;
};

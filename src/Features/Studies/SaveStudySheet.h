#pragma once

#include "Core/Support/AppPaths.h"
#include "Features/Studies/StudyViewer.h"

#include <QDialog>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class ReaderSettingsStore;
class SaveStudyFlow;
class StudiesController;

// The window-modal sheet of one Save as Study or Edit Study flow: a page per phase (choose the exchanges, wait,
// answer the assistant's questions, review and save, failure), its form bound both ways to the flow, every step
// started through the controller. Escape and closing the sheet, in any phase, cancel the flow and with it a
// running conversion. Its one behaviour of its own is the answer's preview in a viewer of its own. Everything
// the assistant wrote is shown as plain text.
class SaveStudySheet : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 720;
    static constexpr const char* kPlaceholder = "Nothing to preview";

    SaveStudySheet(StudiesController* studies, SaveStudyFlow* flow, ReaderSettingsStore* readerSettings,
        StudyViewer::Factory viewers = {}, QWidget* parent = nullptr);
    ~SaveStudySheet() override;

    SaveStudyFlow* flow() const { return m_flow; }
    bool previewAnswer() const { return m_previewAnswer; }
    void setPreviewAnswer(bool preview);

    // Where relative images of the answer resolve: the conversation's session folder; none without a session or
    // when its id cannot name a folder.
    static std::optional<QUrl> previewBaseUrl(const SaveStudyFlow& flow, const AppPaths& paths);

    // Cancels the flow, stopping a conversion, then closes.
    void reject() override;

private:
    QWidget* buildChoose();
    QWidget* buildConverting();
    QWidget* buildClarify();
    QWidget* buildReview();
    QWidget* buildFailed();
    QLayout* buttonRow(QWidget* leading, const QList<QPushButton*>& buttons);
    void rebuildQuestions();
    void showAnswers();
    void showPhase();
    void showFields();
    void renderPreview();

    QPointer<StudiesController> m_studies;
    QPointer<SaveStudyFlow> m_flow;
    ReaderSettingsStore* m_readerSettings;
    std::unique_ptr<StudyViewer> m_viewer;
    bool m_previewAnswer = false;

    QLabel* m_header = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_choosePage = nullptr;
    QWidget* m_convertingPage = nullptr;
    QWidget* m_clarifyPage = nullptr;
    QWidget* m_reviewPage = nullptr;
    QWidget* m_failedPage = nullptr;
    QPushButton* m_continue = nullptr;
    QVBoxLayout* m_questionRows = nullptr;
    QPushButton* m_sendAnswers = nullptr;
    QLineEdit* m_title = nullptr;
    QPlainTextEdit* m_question = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_preview = nullptr;
    QStackedWidget* m_answerArea = nullptr;
    QPlainTextEdit* m_answer = nullptr;
    QLineEdit* m_refs = nullptr;
    QLineEdit* m_tags = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    QLabel* m_saveError = nullptr;
    QProgressBar* m_saving = nullptr;
    QPushButton* m_saveStudy = nullptr;
    QLabel* m_failure = nullptr;
    QPushButton* m_tryAgain = nullptr;
};

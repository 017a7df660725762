#pragma once

#include "Core/Canon/ChapterRef.h"
#include "Core/Store/AskExchange.h"
#include "Core/Store/AskSession.h"
#include "Core/Studies/SaveStudyControls.h"
#include "Core/Studies/Study.h"
#include "Core/Studies/StudyReply.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

class StudyConverter;

// One Save as Study or Edit Study dialog from start to finish: the exchanges chosen, the assistant's questions
// and the answers, the Study's editable fields and the phase. A plain holder: the Studies controller moves it on.
// Main thread only; every observed field has its own change signal, emitted only when the value changes.
class SaveStudyFlow : public QObject
{
    Q_OBJECT
public:
    // Save as Study over an Ask conversation as it stood when the action fired; starts at choose.
    SaveStudyFlow(AskSession session, QList<AskExchange> transcript, QSet<QString> selected,
        QList<ChapterRef> defaultChapters, QObject* parent = nullptr);
    // Edit Study of a stored Study and its links; starts at review.
    SaveStudyFlow(const Study& study, const QList<StudyRef>& refs, QObject* parent = nullptr);
    ~SaveStudyFlow() override;

    const QUuid& id() const { return m_id; }
    const std::optional<AskSession>& session() const { return m_session; }
    const QList<AskExchange>& transcript() const { return m_transcript; }
    const QList<ChapterRef>& defaultChapters() const { return m_defaultChapters; }
    // The transcript's entries that are chosen, in transcript order.
    QList<AskExchange> selectedExchanges() const;

    SaveStudyPhase phase() const { return m_phase; }
    // The description shown in the failed phase.
    const QString& failureMessage() const { return m_failureMessage; }
    void setPhase(SaveStudyPhase phase, const QString& failureMessage = QString());
    // Why the last save did not go through, shown over the review's form; empty otherwise.
    const QString& saveError() const { return m_saveError; }
    void setSaveError(const QString& message);

    const QSet<QString>& selectedIds() const { return m_selectedIds; }
    void setSelectedIds(const QSet<QString>& ids);
    void setSelected(const QString& exchangeId, bool selected);
    const QList<StudyReply::Question>& questions() const { return m_questions; }
    void setQuestions(const QList<StudyReply::Question>& questions);
    const QMap<QString, QString>& answers() const { return m_answers; }
    void setAnswers(const QMap<QString, QString>& answers);
    // The answer of one question; empty when it has none.
    QString answerFor(const QString& questionId) const { return m_answers.value(questionId); }
    void setAnswerFor(const QString& questionId, const QString& answer);
    const std::optional<QString>& editingStudyId() const { return m_editingStudyId; }

    const QString& title() const { return m_title; }
    void setTitle(const QString& value);
    const QString& question() const { return m_question; }
    void setQuestion(const QString& value);
    const QString& answer() const { return m_answer; }
    void setAnswer(const QString& value);
    const QString& notes() const { return m_notes; }
    void setNotes(const QString& value);
    const QString& refsText() const { return m_refsText; }
    void setRefsText(const QString& value);
    const QString& tagsText() const { return m_tagsText; }
    void setTagsText(const QString& value);
    const QDateTime& createdAt() const { return m_createdAt; }
    // Whether closing the flow now loses work: an Edit Study whose fields differ from the stored Study's, or a
    // new Study waiting in review to be saved.
    bool hasUnsavedEdits() const;

    // The conversion in use, owned by the flow; a new one per conversion start.
    StudyConverter* converter() const { return m_converter; }
    void setConverter(StudyConverter* converter);

Q_SIGNALS:
    void phaseChanged();
    void saveErrorChanged();
    void selectedIdsChanged();
    void questionsChanged();
    void answersChanged();
    void titleChanged();
    void questionChanged();
    void answerChanged();
    void notesChanged();
    void refsTextChanged();
    void tagsTextChanged();

private:
    const QUuid m_id = QUuid::createUuid();
    SaveStudyPhase m_phase = SaveStudyPhase::choose;
    QString m_failureMessage;
    QString m_saveError;
    std::optional<AskSession> m_session;
    QList<AskExchange> m_transcript;
    QSet<QString> m_selectedIds;
    QList<StudyReply::Question> m_questions;
    QMap<QString, QString> m_answers;
    std::optional<QString> m_editingStudyId;
    QString m_title;
    QString m_question;
    QString m_answer;
    QString m_notes;
    QString m_refsText;
    QString m_tagsText;
    QDateTime m_createdAt = QDateTime::currentDateTimeUtc();
    // The editable fields as the stored Study had them, for an Edit Study.
    QStringList m_storedFields;
    QPointer<StudyConverter> m_converter;
    QList<ChapterRef> m_defaultChapters;
};

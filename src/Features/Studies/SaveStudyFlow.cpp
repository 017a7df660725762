/*
 * Keeps the state of one Save as Study or Edit Study dialog and signals when it changes. One
 * constructor starts from a conversation and leaves the editing id unset; the other copies a
 * stored Study into the text fields and keeps a snapshot to compare with later. The setters do
 * nothing for an equal value, so a view that writes back what it was just shown causes no endless
 * round of signals. The flow also owns the current converter and cancels it when destroyed.
 */
#include "Features/Studies/SaveStudyFlow.h"

#include "Features/Studies/StudyConverter.h"

#include <QStringList>

SaveStudyFlow::SaveStudyFlow(AskSession session, QList<AskExchange> transcript, QSet<QString> selected,
    QList<ChapterRef> defaultChapters, QObject* parent)
    : QObject(parent)
    , m_session(std::move(session))
    , m_transcript(std::move(transcript))
    , m_selectedIds(std::move(selected))
    , m_defaultChapters(std::move(defaultChapters))
{
}

SaveStudyFlow::SaveStudyFlow(const Study& study, const QList<StudyRef>& refs, QObject* parent)
    : QObject(parent)
    , m_phase(SaveStudyPhase::review)
    , m_editingStudyId(study.id)
    , m_title(study.title)
    , m_question(study.question)
    , m_answer(study.answerMarkdown)
    , m_notes(study.userNotesMarkdown)
    , m_tagsText(study.tagList().join(QStringLiteral(", ")))
    , m_createdAt(study.createdAt)
{
    QStringList labels;
    for (const StudyRef& ref : refs)
        labels << ref.label();
    // The links become one editable line, such as "1 Kings 3, 1 Kings 2:10-12". It has to be
    // filled before the snapshot below, which includes it.
    m_refsText = labels.join(QStringLiteral(", "));
    m_storedFields = { m_title, m_question, m_answer, m_notes, m_refsText, m_tagsText };
}

// A running save always counts as unsaved. A new Study counts only in review, so leaving it
// earlier or after a failed conversion asks nothing. An edit compares values, so typing a change
// and undoing it counts as no edit. The field order must match the snapshot taken in the
// constructor.
bool SaveStudyFlow::hasUnsavedEdits() const
{
    if (m_phase == SaveStudyPhase::saving)
        return true;
    if (!m_editingStudyId)
        return m_phase == SaveStudyPhase::review;
    return m_storedFields != QStringList { m_title, m_question, m_answer, m_notes, m_refsText, m_tagsText };
}

SaveStudyFlow::~SaveStudyFlow()
{
    // A conversion still running ends with its flow; its process must not outlive the sheet.
    if (m_converter)
        m_converter->cancel();
    delete m_converter.data();
}

QList<AskExchange> SaveStudyFlow::selectedExchanges() const
{
    QList<AskExchange> chosen;
    for (const AskExchange& exchange : m_transcript) {
        if (m_selectedIds.contains(exchange.id))
            chosen << exchange;
    }
    return chosen;
}

// A message is kept only for the failed phase. Failing again with a different message still
// signals, and both fields are set before the signal so that listeners read a matching pair.
void SaveStudyFlow::setPhase(SaveStudyPhase phase, const QString& failureMessage)
{
    const QString message = phase == SaveStudyPhase::failed ? failureMessage : QString();
    if (m_phase == phase && m_failureMessage == message)
        return;
    m_phase = phase;
    m_failureMessage = message;
    Q_EMIT phaseChanged();
}

// Takes ownership of the converter; null just drops the current one. Passing the current one again
// returns early, as the delete below would otherwise destroy it.
void SaveStudyFlow::setConverter(StudyConverter* converter)
{
    if (m_converter == converter)
        return;
    // An earlier attempt's converter is dropped; any reply it still owes is never applied.
    delete m_converter.data();
    m_converter = converter;
    if (converter)
        converter->setParent(this);
}

void SaveStudyFlow::setSelected(const QString& exchangeId, bool selected)
{
    QSet<QString> ids = m_selectedIds;
    if (selected)
        ids.insert(exchangeId);
    else
        ids.remove(exchangeId);
    setSelectedIds(ids);
}

void SaveStudyFlow::setAnswerFor(const QString& questionId, const QString& answer)
{
    // The contains test tells an empty answer from none: value() gives an empty string for both,
    // but a first empty answer is still recorded and signalled.
    if (m_answers.contains(questionId) && m_answers.value(questionId) == answer)
        return;
    m_answers.insert(questionId, answer);
    Q_EMIT answersChanged();
}

void SaveStudyFlow::setAnswers(const QMap<QString, QString>& answers)
{
    if (m_answers == answers)
        return;
    m_answers = answers;
    Q_EMIT answersChanged();
}

// Defines a setter that stores and signals only a changed value. A type with a comma in it, such
// as QMap<QString, QString>, cannot be passed, because the preprocessor would split it into two
// arguments.
#define VERDANTH_FLOW_SETTER(Type, member, Setter, signal)                                                             \
    void SaveStudyFlow::Setter(const Type& value)                                                                      \
    {                                                                                                                  \
        if (member == value)                                                                                           \
            return;                                                                                                    \
        member = value;                                                                                                \
        Q_EMIT signal();                                                                                               \
    }

VERDANTH_FLOW_SETTER(QString, m_saveError, setSaveError, saveErrorChanged)
VERDANTH_FLOW_SETTER(QSet<QString>, m_selectedIds, setSelectedIds, selectedIdsChanged)
VERDANTH_FLOW_SETTER(QList<StudyReply::Question>, m_questions, setQuestions, questionsChanged)
VERDANTH_FLOW_SETTER(QString, m_title, setTitle, titleChanged)
VERDANTH_FLOW_SETTER(QString, m_question, setQuestion, questionChanged)
VERDANTH_FLOW_SETTER(QString, m_answer, setAnswer, answerChanged)
VERDANTH_FLOW_SETTER(QString, m_notes, setNotes, notesChanged)
VERDANTH_FLOW_SETTER(QString, m_refsText, setRefsText, refsTextChanged)
VERDANTH_FLOW_SETTER(QString, m_tagsText, setTagsText, tagsTextChanged)
#undef VERDANTH_FLOW_SETTER

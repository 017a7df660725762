/*
 * Drives the Studies feature: it keeps the list of Studies and their references, and runs one save
 * or edit flow at a time. A conversion goes from convert() through await() to apply(), which fills
 * the flow's form or puts questions to the user; sendAnswers() sends the answers back along the
 * same path. The flow's phase records where it stands, and save() turns the form into a stored
 * Study and closes the flow. The lists change only in reload(), which also drops a selection whose
 * Study has gone.
 */
#include "Features/Studies/StudiesController.h"

#include "Core/Canon/Canon.h"
#include "Core/Canon/ReferenceParser.h"
#include "Core/ClaudeBridge/ClaudeWorkspace.h"
#include "Core/Studies/StudyAssets.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/AppNotifications.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Studies/SaveStudyFlow.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

StudiesController::StudiesController(std::shared_ptr<AppDatabase> database, QObject* parent)
    : StudiesController(std::move(database), AppPaths::shared(), parent)
{
}

StudiesController::StudiesController(std::shared_ptr<AppDatabase> database, const AppPaths& paths, QObject* parent)
    : QObject(parent)
    , m_paths(paths)
    , m_repo(std::move(database), paths.assetsDir())
{
    m_converterOptions.workspace = m_paths.claudeWorkspaceDir();
    reload();
    // A change from any window reloads this one; once the controller is gone its observer does nothing.
    QPointer<StudiesController> self(this);
    connect(&AppNotifications::instance(), &AppNotifications::studiesChanged, this, [self] {
        if (self)
            self->reload();
    });
}

StudiesController::~StudiesController()
{
    // Closing the window ends a conversion with it.
    cancelFlow();
}

void StudiesController::setSelectedStudyId(const std::optional<QString>& id)
{
    if (m_selectedStudyId == id)
        return;
    m_selectedStudyId = id;
    Q_EMIT selectedStudyIdChanged();
}

std::optional<Study> StudiesController::selectedStudy() const
{
    if (!m_selectedStudyId)
        return std::nullopt;
    // The lookup goes through the loaded list, so an id that is set but not in m_recentStudies
    // gives no Study; reload() relies on this to spot a stale selection.
    for (const Study& study : m_recentStudies) {
        if (study.id == *m_selectedStudyId)
            return study;
    }
    return std::nullopt;
}

void StudiesController::setConfirmDelete(const std::optional<Study>& study)
{
    if (m_confirmDelete == study)
        return;
    m_confirmDelete = study;
    Q_EMIT confirmDeleteChanged();
}

void StudiesController::setFlow(SaveStudyFlow* flow)
{
    if (m_flow == flow)
        return;
    // m_flow is replaced before flowChanged goes out, so listeners see the new flow, while the old
    // one stays valid until control returns to the event loop. The controller becomes the new
    // flow's parent and so owns it.
    SaveStudyFlow* previous = m_flow;
    m_flow = flow;
    if (flow)
        flow->setParent(this);
    // Later: the call may come from one of the old flow's own signals.
    if (previous)
        previous->deleteLater();
    Q_EMIT flowChanged();
}

void StudiesController::setClaude(ClaudeSettingsStore* claude)
{
    if (m_claude == claude)
        return;
    m_claude = claude;
    Q_EMIT claudeChanged();
}

void StudiesController::reload()
{
    // A read that fails counts as an empty list.
    auto studies = m_repo.studies();
    auto refs = m_repo.allRefs();
    QList<Study> recent = studies ? std::move(studies).value() : QList<Study>();
    QList<StudyRef> all = refs ? std::move(refs).value() : QList<StudyRef>();

    // Both comparisons must come before the moves below, which overwrite the old lists.
    const bool studiesChanged = recent != m_recentStudies;
    const bool refsChanged = all != m_allRefs;
    m_recentStudies = std::move(recent);
    if (refsChanged) {
        m_allRefs = std::move(all);
        m_refsByStudy.clear();
        for (const StudyRef& ref : std::as_const(m_allRefs))
            m_refsByStudy[ref.studyId].append(ref);
    }
    // This runs once the new lists are in place but before their signals, so listeners to those
    // signals don't meet a selection that the list no longer holds.
    if (m_selectedStudyId && !selectedStudy())
        setSelectedStudyId(std::nullopt);
    if (studiesChanged)
        Q_EMIT recentStudiesChanged();
    if (refsChanged)
        Q_EMIT allRefsChanged();
    if (studiesChanged || refsChanged)
        Q_EMIT listsReloaded();
}

void StudiesController::deleteStudy(const Study& study)
{
    // A refusal leaves the Study listed: no change is announced, so nothing reloads.
    (void)m_repo.deleteStudy(study.id);
    if (m_selectedStudyId == study.id)
        setSelectedStudyId(std::nullopt);
}

void StudiesController::showStudy(const QString& id)
{
    // Reloading first lets listeners of the selection signal find a newly stored Study through
    // selectedStudy().
    reload();
    setSelectedStudyId(id);
    if (onShowStudies)
        onShowStudies();
}

// An empty result means there is no usable folder; save() turns it into nullopt before importing
// images.
QString StudiesController::sessionFolder(const SaveStudyFlow* flow) const
{
    // The id comes from the library, which a restored backup may have filled: it must name one folder.
    if (!flow->session() || !ClaudeWorkspace::checkSessionId(flow->session()->id))
        return {};
    return QDir(m_paths.claudeWorkspaceDir()).filePath(QStringLiteral("sessions/") + flow->session()->id);
}

// Runs one request on the flow's converter and routes its outcome. The request must be called
// before this returns, because callers pass lambdas that capture their locals by reference. The
// reply may come much later, so its callback holds only guarded pointers and checks them all.
void StudiesController::await(
    SaveStudyFlow* flow, const std::function<void(StudyConverter*, StudyConverter::Done)>& request)
{
    QPointer<StudiesController> self(this);
    QPointer<SaveStudyFlow> target(flow);
    QPointer<StudyConverter> used(flow->converter());
    // The phase is set before the request starts, so a reply that arrived at once would not have
    // its own phase overwritten by converting.
    flow->setPhase(SaveStudyPhase::converting);
    request(flow->converter(), [self, target, used](const StudyConverter::Outcome& outcome) {
        // A closed flow, or one that has started afresh since, never shows this reply.
        if (!self || !target || !used || target != self->m_flow || target->converter() != used)
            return;
        if (!outcome)
            target->setPhase(SaveStudyPhase::failed, errorDescription(outcome.error()));
        else
            self->apply(*outcome, target);
    });
}

void StudiesController::convert(SaveStudyFlow* flow)
{
    if (!flow || !flow->session() || !m_claude)
        return;
    // Each conversion gets a new converter. That is what lets await() tell a late reply of an
    // earlier attempt apart: its converter is no longer the flow's, so the reply is dropped.
    flow->setConverter(new StudyConverter(m_claude, m_converterOptions));
    const QList<AskExchange> transcript = flow->transcript();
    const QList<AskExchange> selected = flow->selectedExchanges();
    const QString sessionId = flow->session()->id;
    await(flow, [&](StudyConverter* converter, StudyConverter::Done done) {
        converter->start(transcript, selected, sessionId, std::move(done));
    });
}

void StudiesController::sendAnswers(SaveStudyFlow* flow)
{
    // Answers go to the converter that asked the questions, so convert() must have run first.
    if (!flow || !flow->converter())
        return;
    const QMap<QString, QString> answers = flow->answers();
    const QList<StudyReply::Question> questions = flow->questions();
    await(flow, [&](StudyConverter* converter, StudyConverter::Done done) {
        converter->answer(answers, questions, std::move(done));
    });
}

// Merges the flow's default chapters with the references of the draft, defaults first, keeping the
// first of those that share a canonical form. Text that does not parse is left out. The study id
// stays empty because apply() uses only the labels; save() parses them again with the real id.
QList<StudyRef> StudiesController::draftLinks(const QList<ChapterRef>& defaultChapters, const QStringList& draftRefs)
{
    QList<StudyRef> links;
    QSet<QString> seen;
    const auto add = [&](const StudyRef& ref) {
        const QString key = ref.canonical();
        if (seen.contains(key))
            return;
        seen.insert(key);
        links << ref;
    };
    for (const ChapterRef& chapter : defaultChapters)
        add(StudyRef { QString(), chapter.bookId, chapter.chapter, std::nullopt, std::nullopt });
    for (const QString& text : draftRefs) {
        if (auto ref = StudyRef::parse(text, QString()))
            add(*ref);
    }
    return links;
}

void StudiesController::apply(const StudyReply& reply, SaveStudyFlow* flow)
{
    if (reply.needsClarification()) {
        const QList<StudyReply::Question>& questions = reply.questions();
        // One answer per id; a repeated id keeps its first question's preset.
        QMap<QString, QString> answers;
        // The preset is the first option, or an empty string when a question has none. If two
        // questions share the id "a", with options "x", "y" and then "z", the answer for "a"
        // starts as "x".
        for (const StudyReply::Question& question : questions) {
            if (!answers.contains(question.id))
                answers.insert(question.id, question.options.value(0));
        }
        flow->setQuestions(questions);
        flow->setAnswers(answers);
        flow->setPhase(SaveStudyPhase::clarify);
        return;
    }
    const StudyReply::Draft& draft = reply.draft();
    flow->setTitle(draft.title);
    flow->setQuestion(draft.question);
    flow->setAnswer(draft.answerMarkdown);
    flow->setTagsText(draft.tags.join(QStringLiteral(", ")));
    QStringList labels;
    for (const StudyRef& ref : draftLinks(flow->defaultChapters(), draft.refs))
        labels << ref.label();
    flow->setRefsText(labels.join(QStringLiteral(", ")));
    flow->setSaveError(QString());
    // The phase changes last, so whoever reacts to it finds the form already filled.
    flow->setPhase(SaveStudyPhase::review);
}

QString StudiesController::trimBlanks(const QString& text)
{
    // Only tabs and space separators count as blank, not line breaks: "\t Title \n" becomes "Title
    // \n", since the newline stops the trim at the end.
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// Turns the typed list into links. Each piece is tried first as a stored reference form, then as
// free text through the parser's best suggestion, which counts only if the chapter was given
// explicitly. Pieces that fail both are dropped without an error.
QList<StudyRef> StudiesController::parseRefs(const QString& text, const QString& studyId)
{
    const ReferenceParser parser(Canon::shared());
    static const QRegularExpression separators(QStringLiteral("[,;\\n]"));
    QList<StudyRef> links;
    for (const QString& raw : text.split(separators, Qt::SkipEmptyParts)) {
        const QString piece = trimBlanks(raw);
        if (piece.isEmpty())
            continue;
        if (auto ref = StudyRef::parse(piece, studyId)) {
            links << *ref;
            continue;
        }
        const QList<ReferenceSuggestion> found = parser.suggestions(piece, std::nullopt, 1);
        if (found.isEmpty() || !found.first().explicitChapter)
            continue;
        const ReferenceSuggestion& best = found.first();
        // A single verse is stored as a range of one: verse 16 without an end becomes 16 to 16. A
        // chapter alone keeps both empty.
        links << StudyRef { studyId, best.bookId, best.chapter, best.verse,
            best.verseEnd ? best.verseEnd : best.verse };
    }
    return links;
}

void StudiesController::save(SaveStudyFlow* flow)
{
    if (!flow)
        return;
    flow->setSaveError(QString());
    flow->setPhase(SaveStudyPhase::saving);
    // An edit keeps its id so the same Study is written again; a new Study gets a fresh uppercase
    // UUID on each attempt.
    const QString studyId
        = flow->editingStudyId().value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const QString folder = sessionFolder(flow);
    const std::optional<QString> sessionFolder = folder.isEmpty() ? std::nullopt : std::optional<QString>(folder);
    // Images are imported before the Study is built, because the Study stores the markdown that
    // the import returns, not the text in the form.
    const StudyAssets::Copied answer = StudyAssets::importImages(flow->answer(), sessionFolder, m_paths.assetsDir());
    const StudyAssets::Copied notes = StudyAssets::importImages(flow->notes(), sessionFolder, m_paths.assetsDir());
    const QList<AssetRecord> assets = answer.assets + notes.assets;

    Study study;
    study.id = studyId;
    // Trimming only decides whether the title is blank; a title with text is stored as typed,
    // outer spaces included.
    study.title = trimBlanks(flow->title()).isEmpty() ? QStringLiteral("Untitled Study") : flow->title();
    study.question = flow->question();
    study.answerMarkdown = answer.markdown;
    study.userNotesMarkdown = notes.markdown;
    if (flow->session())
        study.sourceSessionId = flow->session()->id;
    study.createdAt = flow->createdAt();
    study.updatedAt = QDateTime::currentDateTimeUtc();
    QStringList tags;
    // "Grace, , FAITH" yields "grace" and "faith": pieces are trimmed and lowercased, and empty
    // ones skipped.
    for (const QString& piece : flow->tagsText().split(u',')) {
        const QString tag = trimBlanks(piece).toLower();
        if (!tag.isEmpty())
            tags << tag;
    }
    study.setTagList(tags);
    // An edit keeps the source session already stored, overriding the flow's own; if the Study
    // can't be read, the flow's session stands.
    if (flow->editingStudyId()) {
        if (auto stored = m_repo.study(studyId); stored && stored->has_value())
            study.sourceSessionId = (*stored)->sourceSessionId;
    }

    // Without images the loop leaves this default Status, which counts as success, and the Study
    // is saved. The first image that can't be recorded ends the loop and skips the save.
    Status saved;
    QStringList assetIds;
    for (const AssetRecord& asset : assets) {
        saved = m_repo.addAsset(asset);
        if (!saved)
            break;
        assetIds << asset.id;
    }
    if (saved)
        saved = m_repo.save(study, parseRefs(flow->refsText(), studyId), assetIds);
    if (!saved) {
        // The attempt's copies go with it, so a retry does not pile up images no Study shows; the form stays as
        // typed, ready for another Save.
        if (!assets.isEmpty()) {
            if (Status forgotten = m_repo.forgetAssets(assets); !forgotten)
                AppLog::error(QStringLiteral("Study save: could not remove the images of a failed save: ")
                    + forgotten.error().message);
        }
        flow->setSaveError(saved.error().message);
        flow->setPhase(SaveStudyPhase::review);
        return;
    }
    // Setting the phase or saving may have led a listener to put another flow in place; that one
    // must not be closed here.
    if (m_flow == flow)
        setFlow(nullptr);
    setSelectedStudyId(studyId);
}

void StudiesController::cancelFlow()
{
    if (!m_flow)
        return;
    // The converter is reached through m_flow, so it has to be cancelled before the flow is let
    // go. A reply that still arrives fails the check in await().
    if (StudyConverter* converter = m_flow->converter())
        converter->cancel();
    setFlow(nullptr);
}

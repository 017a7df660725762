#pragma once

#include "Core/Studies/Study.h"
#include "Core/Studies/StudyReply.h"
#include "Core/Studies/StudyRepository.h"
#include "Core/Support/AppPaths.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Studies/SaveStudyFlow.h"
#include "Features/Studies/StudyConverter.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppDatabase;

// What one main window shows and changes of the Studies: every stored Study with its passage links, the Study
// selected in the browser, the one waiting for a delete confirmation and the one open Save as Study or Edit Study
// flow, with the operations that move that flow on. Keeps itself current on "Verdanth.studiesChanged" from any
// window. Reaches the rest of the window only through the three callbacks the window installs. Main thread only;
// every observed field has a change signal, emitted only when the value changes.
class StudiesController : public QObject
{
    Q_OBJECT
public:
    // Session folders and saved images live under the process's data root.
    explicit StudiesController(std::shared_ptr<AppDatabase> database, QObject* parent = nullptr);
    StudiesController(std::shared_ptr<AppDatabase> database, const AppPaths& paths, QObject* parent = nullptr);
    ~StudiesController() override;

    const StudyRepository& repo() const { return m_repo; }
    const AppPaths& paths() const { return m_paths; }

    // Every Study, the most recently updated first; empty when the last read failed.
    const QList<Study>& recentStudies() const { return m_recentStudies; }
    // Every passage link, in stored order; empty when the last read failed.
    const QList<StudyRef>& allRefs() const { return m_allRefs; }
    // The links of one Study in stored order, from memory.
    QList<StudyRef> refs(const Study& study) const { return m_refsByStudy.value(study.id); }

    const std::optional<QString>& selectedStudyId() const { return m_selectedStudyId; }
    void setSelectedStudyId(const std::optional<QString>& id);
    // The first listed Study with the selected id; none when it is not listed.
    std::optional<Study> selectedStudy() const;
    const std::optional<Study>& confirmDelete() const { return m_confirmDelete; }
    void setConfirmDelete(const std::optional<Study>& study);
    // The open flow, owned by the controller; setting another ends the one before without cancelling it.
    SaveStudyFlow* flow() const { return m_flow; }
    void setFlow(SaveStudyFlow* flow);
    ClaudeSettingsStore* claude() const { return m_claude; }
    void setClaude(ClaudeSettingsStore* claude);
    // Where conversions run; the data root's assistant folder and the providers' own addresses by default.
    void setConverterOptions(StudyConverter::Options options) { m_converterOptions = std::move(options); }

    // Opens a passage given as canonical text ("JHN.3.16").
    std::function<void(const QString& reference)> onOpenPassage;
    std::function<void(const Study& study)> onContinueInAsk;
    std::function<void()> onShowStudies;

    // Reads both lists again; drops a selection no longer stored. A failed read leaves that list empty.
    void reload();
    // Removes the Study with its links and images; a refusal is ignored. Either way the Study is deselected.
    void deleteStudy(const Study& study);
    // The window's open-Study paths: reload, select the id (stored or not) and bring the Studies tab forward.
    void showStudy(const QString& id);

    // Save flow. Each takes the flow shown; see SaveStudyFlow.
    void convert(SaveStudyFlow* flow);
    void sendAnswers(SaveStudyFlow* flow);
    // Writes the Study. A failure leaves the form as typed, back in review with the message, and removes the
    // images this attempt copied.
    void save(SaveStudyFlow* flow);
    // Stops a running conversion and closes the flow.
    void cancelFlow();

    // Passage text as typed or as labels ("1 Kings 2:10–12", "1KI.3; Gen 1"), in text order; unreadable pieces
    // are dropped.
    static QList<StudyRef> parseRefs(const QString& text, const QString& studyId);
    // A ready draft's links: the default chapters, then the draft's canonical refs, each canonical text once.
    static QList<StudyRef> draftLinks(const QList<ChapterRef>& defaultChapters, const QStringList& draftRefs);
    // Removes Unicode space separators and tabs from both ends; line breaks stay.
    static QString trimBlanks(const QString& text);

Q_SIGNALS:
    void recentStudiesChanged();
    void allRefsChanged();
    // Once per reload that changed either list, after both changed: what list views rebuild on.
    void listsReloaded();
    void selectedStudyIdChanged();
    void confirmDeleteChanged();
    void flowChanged();
    void claudeChanged();

private:
    void apply(const StudyReply& reply, SaveStudyFlow* flow);
    // Starts a request on the flow's converter and routes its end back to the flow, while the flow is still open
    // and still on that converter.
    void await(SaveStudyFlow* flow, const std::function<void(StudyConverter*, StudyConverter::Done)>& request);
    QString sessionFolder(const SaveStudyFlow* flow) const;

    AppPaths m_paths;
    StudyRepository m_repo;
    QList<Study> m_recentStudies;
    QList<StudyRef> m_allRefs;
    QHash<QString, QList<StudyRef>> m_refsByStudy;
    std::optional<QString> m_selectedStudyId;
    std::optional<Study> m_confirmDelete;
    QPointer<SaveStudyFlow> m_flow;
    QPointer<ClaudeSettingsStore> m_claude;
    StudyConverter::Options m_converterOptions;
};

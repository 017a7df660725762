// ReaderController: its side of the reader page: the calls it makes, queued until "ready", and the messages
// the page posts.
#include "Features/Reader/ReaderController.h"
#include "Features/Reader/ReaderFontChoices.h"

#include "Core/Support/AppLog.h"
#include "Core/Support/LaunchTrace.h"
#include "Core/WebRenderer/WebBridge.h"
#include "Features/Reader/ReaderPage.h"
#include "Features/Reader/ReaderSettingsStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <atomic>

namespace {

const QString kCompanionKind = QStringLiteral("companion");
// Shared by all controllers in the process; the exchange in render's callback sets it and nothing
// here clears it.
std::atomic_bool g_loggedFirstRender { false };

// Builds the script text for one call on the page's window.reader object. The argument goes
// through WebBridge::literal instead of being pasted in raw, so quotes in a text don't end the
// script's own string.
QString call(const char* function, const QJsonValue& argument)
{
    return QStringLiteral("window.reader.") + QLatin1String(function) + QLatin1Char('(') + WebBridge::literal(argument)
        + QLatin1Char(')');
}

// Both keys are present even when there is nothing to show, so the page can read them without a
// test.
QJsonObject emptyAnnotations()
{
    return QJsonObject { { QStringLiteral("highlights"), QJsonArray() }, { QStringLiteral("notes"), QJsonArray() } };
}

// Tells a numeric script result from the other kinds; a bool or a string does not count. render
// treats a number as the sign that the chapter was drawn.
bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// An absent or wrongly typed field gives nullopt, which callers can tell from a string that is
// present but empty.
std::optional<QString> stringField(const QJsonObject& message, const char* key)
{
    const QJsonValue value = message.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<qint64> integerField(const QJsonObject& message, const char* key)
{
    const QJsonValue value = message.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // JSON numbers arrive as doubles, so only whole ones pass: 12.0 gives 12, while 12.5 is cut to
    // 12, differs from it and is refused.
    if (number != double(qint64(number)))
        return std::nullopt;
    return qint64(number);
}

// Entries that are not strings or do not parse are dropped one by one, and the rest keep their
// order. A message without a "refs" array gives an empty list.
QList<VerseRef> refsField(const QJsonObject& message)
{
    QList<VerseRef> refs;
    for (const QJsonValue& item : message.value(QLatin1String("refs")).toArray()) {
        if (auto ref = VerseRef::fromString(item.toString()); ref && item.isString())
            refs.append(*ref);
    }
    return refs;
}

} // namespace

bool ReaderController::loggedFirstRender()
{
    return g_loggedFirstRender;
}

// Calls made before "ready" wait with their callbacks in m_pendingCalls and are sent in the order
// they were made. Without a page the call is dropped and its callback is never run.
void ReaderController::run(const QString& script, std::function<void(const QVariant&)> callback)
{
    if (!m_page)
        return;
    if (!m_pageReady) {
        m_pendingCalls.push_back(PageCall { script, std::move(callback) });
        return;
    }
    m_page->evaluate(script, std::move(callback));
}

QJsonObject ReaderController::annotationsFor(const QList<ChapterRef>& chapters) const
{
    return m_annotationProvider ? m_annotationProvider(chapters) : emptyAnnotations();
}

// Sends the open chapter with all that is drawn on it in a single call. scrollTo is a verse in the
// version's own numbering. A companion version is passed on to renderStory, which uses neither
// argument.
void ReaderController::render(std::optional<qint64> scrollTo, bool flash)
{
    if (!m_position)
        return;
    // Whatever the page showed is replaced: a selection left from it must not annotate the next chapter.
    setSelection({}, QString());
    const VersionRecord* version = openVersion();
    if (version && version->kind == kCompanionKind) {
        renderStory();
        return;
    }
    const ReadingPosition place = *m_position;
    const std::optional<ChapterContent> chapter = content(place.versionId, place.bookId, int(place.chapter));
    if (!chapter) {
        showMessage(QStringLiteral("Chapter not found."));
        return;
    }
    const QList<ChapterRef> chapters = canonicalChapters();
    QJsonObject payload {
        { QStringLiteral("html"), chapter->html },
        { QStringLiteral("title"), title() },
        { QStringLiteral("subtitle"), version ? version->title : QString() },
        { QStringLiteral("bookId"), place.bookId },
        { QStringLiteral("chapter"), place.chapter },
        { QStringLiteral("flash"), flash },
        { QStringLiteral("annotations"), annotationsFor(chapters) },
        { QStringLiteral("studies"), m_studiesProvider ? m_studiesProvider(chapters) : QJsonArray() },
        { QStringLiteral("retellings"), m_retellingsProvider ? m_retellingsProvider(chapters) : QJsonArray() },
    };
    if (scrollTo) {
        // The page names verses by canonical reference, so the native verse is converted here; the
        // "topVerse" message is converted the other way.
        payload.insert(QStringLiteral("scrollTo"),
            versificationOf(version).canonical(place.bookId, place.chapter, *scrollTo).description());
    }
    // Forgets an earlier message so that handlePageReset brings back the chapter and not the old
    // text.
    m_shownMessage.reset();
    // Three results are told apart: no valid value and a map with "error" are logged, and a number
    // counts as a drawn chapter. Anything else is ignored.
    run(call("renderChapter", payload), [](const QVariant& result) {
        if (!result.isValid()) {
            AppLog::error(QStringLiteral("renderChapter: the page returned no result"));
            return;
        }
        if (result.typeId() == QMetaType::QVariantMap && result.toMap().contains(QStringLiteral("error"))) {
            AppLog::error(QStringLiteral("renderChapter: ") + result.toMap().value(QStringLiteral("error")).toString());
            return;
        }
        if (!isNumber(result))
            return;
        // Once per process, for whichever window's page first rendered a chapter.
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            // exchange reads the old value and sets the new one in one step, so when several
            // renders have queued this, only the first logs the time and settles the launch.
            if (g_loggedFirstRender.exchange(true))
                return;
            AppLog::info(QStringLiteral("Cold launch \u2192 first chapter rendered in %1 ms")
                             .arg(QString::number(Main::elapsedSinceLaunchMs(), 'f', 0)));
            Main::settleLaunch();
        });
    });
}

// Needs two lookups: the summary supplies the title, group and passages, and the section supplies
// the text. If either is absent the page shows a message instead of a half-filled story.
void ReaderController::renderStory()
{
    const std::optional<CompanionRepository::SectionSummary> story = currentStory();
    if (!m_position || !story) {
        showMessage(QStringLiteral("Story not found."));
        return;
    }
    auto section = m_companions.section(m_position->versionId, story->idx);
    // The outer check covers a failed read and the inner one a read that found no section.
    if (!section || !section->has_value()) {
        showMessage(QStringLiteral("Story not found."));
        return;
    }
    const VersionRecord* version = openVersion();
    QStringList subtitle;
    for (const QString& part : { version ? version->title : QString(), story->groupTitle }) {
        // Empty parts are left out so the separator stands only between two real texts.
        if (!part.isEmpty())
            subtitle.append(part);
    }
    QJsonArray passages;
    for (const PassageSpan& span : story->spans) {
        // The label is for display and the reference is built from the passage's first chapter: a
        // span in GEN starting at chapter 12 gives "GEN.12".
        passages.append(QJsonObject { { QStringLiteral("label"), span.label() },
            { QStringLiteral("ref"), QString(span.bookId + QLatin1Char('.') + QString::number(span.chapterStart)) } });
    }
    // A story carries no verse annotations, so that field is empty, but studies are still looked
    // up through the chapters its passages cover.
    const QJsonObject payload {
        { QStringLiteral("html"), (*section)->html },
        { QStringLiteral("title"), story->title },
        { QStringLiteral("subtitle"), subtitle.join(QStringLiteral(" \u00B7 ")) },
        { QStringLiteral("bookId"), QStringLiteral("STORY") },
        { QStringLiteral("chapter"), story->idx },
        { QStringLiteral("flash"), false },
        { QStringLiteral("passages"), passages },
        { QStringLiteral("annotations"), emptyAnnotations() },
        { QStringLiteral("studies"), m_studiesProvider ? m_studiesProvider(canonicalChapters()) : QJsonArray() },
    };
    m_shownMessage.reset();
    run(call("renderChapter", payload));
}

void ReaderController::showMessage(const QString& text)
{
    // Kept so the same text can be shown again after a page reset; drawing a chapter or story
    // clears it.
    m_shownMessage = text;
    run(call("showMessage", text));
}

// Updates the marks on the chapter already shown without sending its text again, so the page need
// not be redrawn. Stories are skipped because they are drawn with no annotations.
void ReaderController::refreshAnnotations()
{
    const VersionRecord* version = openVersion();
    if (!m_position || (version && version->kind == kCompanionKind))
        return;
    run(call("applyAnnotations", annotationsFor(canonicalChapters())));
}

void ReaderController::refreshStudies()
{
    if (!m_position)
        return;
    run(call("setStudies", m_studiesProvider ? m_studiesProvider(canonicalChapters()) : QJsonArray()));
}

QColor ReaderController::pageBackground() const
{
    const ReaderSettings settings = m_settingsStore ? m_settingsStore->settings() : ReaderSettings();
    return ReaderAppearance::background(settings.theme(m_colorScheme));
}

// Stores the scheme first, since pageBackground and the next "ready" read it back. The background
// signal is sent at once even if the page is not ready, while the script may wait in the queue.
void ReaderController::applySettings(ColorScheme scheme)
{
    m_colorScheme = scheme;
    const ReaderSettings settings = m_settingsStore ? m_settingsStore->settings() : ReaderSettings();
    Q_EMIT pageBackgroundChanged(ReaderAppearance::background(settings.theme(scheme)));
    QJsonObject js = settings.jsSettings(settings.theme(scheme));
    // A stack saved on a Mac is drawn as the face of its kind here; the stored text stays unchanged.
    js.insert(QStringLiteral("font"), ReaderFontChoices::pageFont(settings.layout.fontFamily));
    run(call("applySettings", js));
}

// Prepares the redraw of a page that lost its content. The ready flag must drop first, so that the
// calls made below are queued for the new page and not sent to one that is still loading. A
// message on display takes precedence over the chapter, which returns at its last known verse
// without a flash.
void ReaderController::handlePageReset()
{
    // Before the first "ready" nothing was shown and the queue still holds every call.
    if (!m_pageReady)
        return;
    m_pageReady = false;
    m_pendingCalls.clear();
    Q_EMIT pageReadyChanged();
    if (m_shownMessage)
        showMessage(*m_shownMessage);
    else if (m_position)
        render(m_position->verse, false);
}

// Dispatches on the type text. Unknown types, messages lacking a required field and actions with
// no handler set are ignored.
void ReaderController::handleMessage(const QJsonObject& message)
{
    const std::optional<QString> type = stringField(message, "type");
    if (!type)
        return;

    if (*type == QLatin1String("ready")) {
        Main::mark(QStringLiteral("reader page ready"));
        const bool wasReady = m_pageReady;
        // Set before applySettings so that the settings go straight to the page, ahead of the
        // queued calls. Otherwise they would join the end of the queue and the first chapter would
        // be drawn without them.
        m_pageReady = true;
        applySettings(m_colorScheme);
        std::vector<PageCall> pending;
        // Takes the whole queue out of the member before sending, which leaves it empty for the
        // next reset.
        pending.swap(m_pendingCalls);
        for (PageCall& call : pending)
            m_page->evaluate(call.script, std::move(call.callback));
        // A repeated "ready" sends the settings again but does not signal a change that did not
        // happen.
        if (!wasReady)
            Q_EMIT pageReadyChanged();
    } else if (*type == QLatin1String("topVerse")) {
        const std::optional<QString> ref = stringField(message, "ref");
        const std::optional<VerseRef> verse = ref ? VerseRef::fromString(*ref) : std::nullopt;
        if (!verse || !m_position)
            return;
        const Versification::NativeVerse native = versification().native(*verse);
        // Drops a report that belongs to another chapter, as when the page's scroll message for
        // chapter 3 arrives after chapter 4 was opened.
        if (native.chapter != m_position->chapter)
            return;
        ReadingPosition moved = *m_position;
        moved.verse = native.verse;
        setPosition(moved);
        // Scrolling can report many verses in a row, so the place is updated at once but saved
        // through the deferred call.
        savePositionSoon();
    } else if (*type == QLatin1String("selection")) {
        setSelection(refsField(message), stringField(message, "text").value_or(QString()));
    } else if (*type == QLatin1String("openNote")) {
        if (auto id = stringField(message, "id"); id && m_onOpenNote)
            m_onOpenNote(*id);
    } else if (*type == QLatin1String("openStudy")) {
        if (auto id = stringField(message, "id"); id && m_onOpenStudy)
            m_onOpenStudy(*id);
    } else if (*type == QLatin1String("openPassage")) {
        if (auto ref = stringField(message, "ref"); ref && m_onOpenPassage)
            m_onOpenPassage(*ref);
    } else if (*type == QLatin1String("openRetelling")) {
        const std::optional<QString> versionId = stringField(message, "versionId");
        const std::optional<qint64> idx = integerField(message, "idx");
        // A story's place uses the book id STORY and holds the story's idx where other places hold
        // a chapter number.
        if (versionId && idx)
            open(ReadingPosition { *versionId, QStringLiteral("STORY"), *idx, std::nullopt });
    } else if (*type == QLatin1String("selectionAction")) {
        const std::optional<QString> action = stringField(message, "action");
        if (action && m_onSelectionAction) {
            // The colour is handed on as an optional, so an action without one still reaches the
            // handler; a missing text becomes an empty one.
            m_onSelectionAction(*action, stringField(message, "color"), refsField(message),
                stringField(message, "text").value_or(QString()));
        }
    } else if (*type == QLatin1String("jsError")) {
        QString entry = QStringLiteral("unknown error");
        if (auto text = stringField(message, "message")) {
            entry = *text + QStringLiteral(" (line ") + QString::number(integerField(message, "line").value_or(0))
                + QLatin1Char(')');
        }
        AppLog::error(QStringLiteral("Reader JS error: ") + entry);
    }
}

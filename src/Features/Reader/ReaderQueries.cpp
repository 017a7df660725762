// ReaderController: queries that translate the open chapter between the version's numbering and the canon's.
#include "Features/Reader/ReaderController.h"

#include "Core/Canon/Canon.h"

#include <algorithm>

namespace {

const QString kCompanionKind = QStringLiteral("companion");

} // namespace

Versification ReaderController::versification() const
{
    return versificationOf(openVersion());
}

// Gives the canonical chapters the open place touches, which annotations, studies and retellings
// are looked up by. For a story they come from its passages, in passage order and with repeats if
// passages overlap.
QList<ChapterRef> ReaderController::canonicalChapters() const
{
    if (!m_position)
        return {};
    const VersionRecord* version = openVersion();
    if (version && version->kind == kCompanionKind) {
        const std::optional<CompanionRepository::SectionSummary> story = currentStory();
        if (!story)
            return {};
        QList<ChapterRef> chapters;
        for (const PassageSpan& span : story->spans) {
            // The larger of start and end is the limit, so a span always yields its first chapter:
            // 5 to 7 gives 5, 6 and 7, while a start of 5 with an end of 0 gives just 5.
            for (int chapter = span.chapterStart; chapter <= std::max(span.chapterStart, span.chapterEnd); ++chapter)
                chapters.append(ChapterRef { span.bookId, chapter });
        }
        return chapters;
    }
    return versification().canonicalChapters(m_position->bookId, m_position->chapter, 200);
}

// Describes the references as one range from lowest to highest in the version's own numbering.
// Gaps are not shown: verses 1, 3 and 7 read as 1–7.
QString ReaderController::nativeLabel(const QList<VerseRef>& refs) const
{
    if (refs.isEmpty())
        return {};
    const VerseRef first = *std::min_element(refs.begin(), refs.end());
    VerseRef last = first;
    for (const VerseRef& ref : refs) {
        // Staying within the first reference's book keeps the range expressible under one book
        // name; references in later books do not extend it.
        if (ref.bookId == first.bookId && last < ref)
            last = ref;
    }
    const Versification scheme = versification();
    const Versification::NativeVerse from = scheme.native(first);
    const Versification::NativeVerse to = scheme.native(last);

    QString name;
    for (const VersionBook& book : m_books) {
        if (book.bookId == from.book) {
            name = book.nativeName;
            break;
        }
    }
    // The version's own book name is preferred, then the canon's, and the bare book id is the last
    // resort.
    if (name.isEmpty()) {
        const Book* book = Canon::shared().book(from.book);
        name = book ? book->name : from.book;
    }

    const QString dash = QStringLiteral("\u2013");
    QString label
        = name + QLatin1Char(' ') + QString::number(from.chapter) + QLatin1Char(':') + QString::number(from.verse);
    // Chapter 3 verse 16 alone gives "3:16", up to verse 18 gives "3:16–18", and up to chapter 4
    // verse 2 gives "3:16–4:2".
    if (from.chapter == to.chapter && from.verse != to.verse)
        label += dash + QString::number(to.verse);
    else if (from.chapter != to.chapter)
        label += dash + QString::number(to.chapter) + QLatin1Char(':') + QString::number(to.verse);
    if (const VersionRecord* version = openVersion())
        label += QStringLiteral(" (") + version->abbrev + QLatin1Char(')');
    return label;
}

// Works on a sorted copy, so the lines come in canonical order whatever order the verses were
// picked in.
std::vector<ReaderController::VerseLine> ReaderController::verseLines(const QList<VerseRef>& refs) const
{
    if (!m_position)
        return {};
    QList<VerseRef> sorted = refs;
    std::stable_sort(sorted.begin(), sorted.end());
    const Versification scheme = versification();
    std::vector<VerseLine> lines;
    for (const VerseRef& ref : sorted) {
        auto text = m_repo.verseText(m_position->versionId, ref);
        // A failed read, an absent verse and an empty text are all skipped, so the result can be
        // shorter than the list passed in.
        if (!text || !text->has_value() || (*text)->isEmpty())
            continue;
        lines.push_back(VerseLine { int(scheme.native(ref).verse), **text });
    }
    return lines;
}

std::vector<ReaderController::VerseLine> ReaderController::chapterVerseLines() const
{
    if (!m_position)
        return {};
    const QList<ChapterRef> chapters = canonicalChapters();
    if (chapters.isEmpty())
        return {};
    // Passes the canonical chapters together with the version's own chapter number. A failed read
    // gives the same empty list as a chapter without verses.
    auto lines = m_repo.nativeChapterVerses(m_position->versionId, chapters, int(m_position->chapter));
    return lines ? std::move(lines).value() : std::vector<VerseLine>();
}

// A story returns its section's plain text. Otherwise each verse becomes one line led by its
// native number, such as "16 " and the text. A story whose section cannot be read also goes on to
// the verse lines.
QString ReaderController::chapterPlainText() const
{
    if (m_position) {
        const VersionRecord* version = openVersion();
        if (version && version->kind == kCompanionKind) {
            auto section = m_companions.section(m_position->versionId, int(m_position->chapter));
            if (section && section->has_value())
                return (*section)->plainText;
        }
    }
    QStringList lines;
    for (const VerseLine& line : chapterVerseLines())
        lines.append(QString::number(line.number) + QLatin1Char(' ') + line.text);
    return lines.join(QLatin1Char('\n'));
}

/*
 * Renders stored notes and studies as two separate Markdown documents, returned as strings. Each
 * starts with a shared header holding a title and the export time, then appends one section per
 * record read through a repository over the shared database. A repository error ends the export,
 * and the text built so far is dropped. With no records the result is the header alone.
 */
#include "Core/Backup/MarkdownExport.h"

#include "Core/Annotations/AnnotationRepository.h"
#include "Core/Canon/Canon.h"
#include "Core/Canon/VerseRange.h"
#include "Core/Canon/VerseRef.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Studies/StudyRepository.h"

#include <unicode/udat.h>

#include <algorithm>

MarkdownExport::MarkdownExport(std::shared_ptr<AppDatabase> database)
    : MarkdownExport(std::move(database), Options())
{
}

MarkdownExport::MarkdownExport(std::shared_ptr<AppDatabase> database, Options options)
    : m_database(std::move(database))
    , m_options(std::move(options))
{
}

QString MarkdownExport::dateLine(const QDateTime& moment, const QString& locale, const QByteArray& timeZone)
{
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray localeId = locale.toUtf8();
    const QString zone = QString::fromUtf8(timeZone);
    // ICU takes the time style first, so this is a short time with a long date. A null locale or
    // zone selects ICU's default.
    UDateFormat* format = udat_open(UDAT_SHORT, UDAT_LONG, localeId.isEmpty() ? nullptr : localeId.constData(),
        zone.isEmpty() ? nullptr : reinterpret_cast<const UChar*>(zone.utf16()),
        zone.isEmpty() ? 0 : int32_t(zone.size()), nullptr, 0, &status);
    QString date;
    if (U_SUCCESS(status)) {
        UChar buffer[256];
        const int32_t length = udat_format(format, UDate(moment.toMSecsSinceEpoch()), buffer, 256, nullptr, &status);
        // A text over 256 units sets an overflow error and so falls through to the ISO date in
        // UTC. Exactly 256 leaves no terminator but still succeeds, hence the explicit length.
        if (U_SUCCESS(status))
            date = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), std::min<int32_t>(length, 256));
    }
    udat_close(format);
    if (date.isEmpty())
        date = moment.toUTC().toString(Qt::ISODate);
    return QStringLiteral("Exported ") + date + u'.';
}

QString MarkdownExport::header(const QString& title) const
{
    // The clock is read on every call, so two exports in a row can show different times.
    return QStringLiteral("# Verdanth \u2014 ") + title + QStringLiteral("\n\n")
        + dateLine(m_options.clock(), m_options.locale, m_options.timeZone) + u'\n';
}

Result<QString> MarkdownExport::notes() const
{
    auto notes = AnnotationRepository(m_database, Canon::shared()).allNotes();
    if (!notes)
        return fail(notes.error());
    // By the first verse only; notes starting at the same verse keep the store's order.
    std::stable_sort(notes->begin(), notes->end(), [](const VerseNote& a, const VerseNote& b) {
        return VerseRef { a.bookId, a.chapter, a.verseStart } < VerseRef { b.bookId, b.chapter, b.verseStart };
    });
    QString text = header(QStringLiteral("Notes"));
    // Every section opens with a newline and the text before it ends with one, which makes the
    // blank line between them.
    for (const VerseNote& note : *notes)
        text += QStringLiteral("\n## ") + note.range().label(Canon::shared(), {}) + QStringLiteral("\n\n")
            + note.markdown + u'\n';
    return text;
}

Result<QString> MarkdownExport::studies() const
{
    QString text = header(QStringLiteral("Studies"));
    const StudyRepository repository(m_database);
    auto studies = repository.studies();
    if (!studies)
        return fail(studies.error());
    // Oldest first; studies with equal creation times keep the repository's order.
    std::stable_sort(
        studies->begin(), studies->end(), [](const Study& a, const Study& b) { return a.createdAt < b.createdAt; });
    for (const Study& study : *studies) {
        auto refs = repository.refs(study.id);
        if (!refs)
            return fail(refs.error());
        // The blank line before "---" matters: directly under a line of text, Markdown would turn
        // that line into a heading instead of drawing a rule.
        text += QStringLiteral("\n---\n\n# ") + study.title + QStringLiteral("\n\n");
        if (!refs->isEmpty()) {
            QStringList labels;
            for (const StudyRef& ref : *refs)
                labels << ref.label(Canon::shared());
            text += QStringLiteral("*Passages:* ") + labels.join(QStringLiteral(", ")) + QStringLiteral("\n\n");
        }
        const QStringList tags = study.tagList();
        if (!tags.isEmpty())
            text += QStringLiteral("*Tags:* ") + tags.join(QStringLiteral(", ")) + QStringLiteral("\n\n");
        // Unlike passages, tags and the user's notes, these two headings are written even when
        // their text is empty.
        text += QStringLiteral("## Question\n\n") + study.question + QStringLiteral("\n\n## Answer\n\n")
            + study.answerMarkdown + u'\n';
        if (!study.userNotesMarkdown.isEmpty())
            text += QStringLiteral("\n## My notes\n\n") + study.userNotesMarkdown + u'\n';
    }
    return text;
}

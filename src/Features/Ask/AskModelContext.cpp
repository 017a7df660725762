// The context items of AskModel: the reading, passages, notes, Studies, selections and attached files, and the
// copies of attached files into a conversation's folder.
#include "Features/Ask/AskModel.h"

#include "Core/Canon/Canon.h"
#include "Core/Canon/ReferenceParser.h"
#include "Core/ClaudeBridge/OpenRouterConversation.h"
#include "Core/Store/ScriptureRepository.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Annotations/InspectorValues.h"
#include "Features/Ask/AskAttachments.h"
#include "Features/Reader/ReaderController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>

#include <sys/stat.h>

namespace {

// Turns what the user wants to ask about (the open reading, a typed reference, a selection, notes,
// a Study or a file) into context items, and prepares attached files for sending. The methods that
// add an item build its Markdown first and hand it to appendContext, while readingContext only
// returns its item. A file's item holds either its text or the absolute path of a copy in the
// temporary folder. copyAttachments later tells the two apart by the leading slash, moves such
// copies on into the conversation's folder and replaces the path with wording for each assistant.
const VersionRecord* versionOf(const ReaderController& reader)
{
    if (!reader.position())
        return nullptr;
    for (const VersionRecord& version : reader.versions()) {
        if (version.id == reader.position()->versionId)
            return &version;
    }
    return nullptr;
}

// Opens each text that copyAttachments puts in place of a path. Because it starts with "#", the
// rewritten content no longer looks like a path.
QString fileHeading(const std::optional<QString>& fileName)
{
    return QStringLiteral("# File: ") + fileName.value_or(QString()) + QStringLiteral("\n\n");
}

bool isRegularFile(const QString& path)
{
    struct stat info
    {
    };
    // lstat describes the path itself instead of following it, so a symbolic link fails the test
    // even when it points to a regular file, as does a folder or a missing path.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

void AskModel::appendContext(const AskContextItem& item)
{
    // The list is changed as a copy and m_extraContext is left to setExtraContext, so an added
    // item takes the same way in as a list set from outside.
    QList<AskContextItem> items = m_extraContext;
    items << item;
    setExtraContext(items);
}

std::optional<QString> AskModel::readingLabel() const
{
    if (!m_reader || !m_reader->position())
        return std::nullopt;
    const VersionRecord* version = versionOf(*m_reader);
    // The title "John 3" in a version abbreviated "KJV" gives "Reading: John 3 (KJV)". A position
    // whose version is not in the reader's list leaves the brackets empty.
    return QStringLiteral("Reading: ") + m_reader->title() + QStringLiteral(" (")
        + (version ? version->abbrev : QString()) + QLatin1Char(')');
}

void AskModel::followReader()
{
    std::optional<QString> label = readingLabel();
    // Only a different text counts as a change: a move that keeps both title and version
    // abbreviation emits nothing.
    if (label == m_shownReadingLabel)
        return;
    // Stored before the signal, so a slot that leads back here finds the labels equal and the
    // signal is not repeated.
    m_shownReadingLabel = std::move(label);
    Q_EMIT readingLabelChanged();
}

std::optional<AskContextItem> AskModel::readingContext() const
{
    const std::optional<QString> label = readingLabel();
    // A label exists only when the reader and its position do, which is what allows both to be
    // dereferenced below without another test.
    if (!label)
        return std::nullopt;
    const VersionRecord* version = versionOf(*m_reader);
    const QString versionTitle = version ? version->title : QString();
    QString content;
    // A story has no verses of its own to quote, so the assistant is told that the text is a
    // retelling and which passages it covers.
    if (const auto story = m_reader->currentStory()) {
        content = QStringLiteral("# ") + *label + QStringLiteral("\n\nSource: ") + versionTitle
            + QStringLiteral(" — a retold, abridged edition (not a translation).\n");
        if (!story->groupTitle.isEmpty())
            content += QStringLiteral("Section: ") + story->groupTitle + QLatin1Char('\n');
        QStringList spans;
        // Each span gets a reference tag made of the book id and its first chapter: one in book
        // GEN covering chapters 6 to 9 ends in "[[ref:GEN.6]]". The later chapters appear only as
        // far as the label names them.
        for (const PassageSpan& span : story->spans)
            spans << span.label() + QStringLiteral(" [[ref:") + span.bookId + QLatin1Char('.')
                    + QString::number(span.chapterStart) + QStringLiteral("]]");
        content += QStringLiteral("This story covers: ") + spans.join(QStringLiteral("; ")) + QLatin1Char('\n');
        content += QStringLiteral(
            "When quoting Scripture, cite those passages (the reader can open them in a full Bible).\n");
        content += QStringLiteral("\n## Story text\n\n") + m_reader->chapterPlainText() + QLatin1Char('\n');
    } else {
        const ReadingPosition& position = *m_reader->position();
        // The book id stands in for the name when the version's book list has no entry for it.
        QString bookName = position.bookId;
        for (const VersionBook& book : m_reader->books()) {
            if (book.bookId == position.bookId) {
                bookName = book.nativeName;
                break;
            }
        }
        // The version's chapter can correspond to more than one canonical chapter, so the ids are
        // collected as a list, for example "PSA.9, PSA.10", beside the version's own chapter
        // number.
        QStringList chapters;
        for (const ChapterRef& chapter : m_reader->canonicalChapters())
            chapters << chapter.bookId + QLatin1Char('.') + QString::number(chapter.chapter);
        content = QStringLiteral("# ") + *label + QStringLiteral("\n\nVersion: ") + versionTitle + QStringLiteral(" (")
            + (version ? version->abbrev : QString()) + QStringLiteral(")\n");
        content += QStringLiteral("Book: ") + bookName + QStringLiteral(" — chapter ")
            + QString::number(position.chapter) + QStringLiteral(" (canonical: ") + chapters.join(QStringLiteral(", "))
            + QStringLiteral(")\n");
        if (!m_reader->selectedRefs().isEmpty())
            content += QStringLiteral("\n## Currently selected\n\n") + m_reader->nativeLabel(m_reader->selectedRefs())
                + QStringLiteral("\n\n> ") + m_reader->selectedText() + QLatin1Char('\n');
        content += QStringLiteral("\n## Chapter text\n\n") + m_reader->chapterPlainText() + QLatin1Char('\n');
    }
    return AskContextItem { AskContextItem::newId(), AskContextItem::Kind::reading, *label, content, std::nullopt };
}

bool AskModel::addPassage(const QString& text)
{
    // The current version's own book names go to the parser with the canon, keyed by book id.
    QHash<QString, QString> names;
    for (const VersionBook& book : m_reader->books())
        names.insert(book.bookId, book.nativeName);
    const ReferenceParser parser(Canon::shared(), names);
    // One suggestion is requested and used. Text that yields none returns false before anything is
    // added.
    const QList<ReferenceSuggestion> found = parser.suggestions(text, std::nullopt, 1);
    if (found.isEmpty())
        return false;
    const ReferenceSuggestion& suggestion = found.first();
    // Settles the verses to read, both ends included. Verses 16 to 18 give 16..18, verse 16 alone
    // gives 16..16, and a chapter without a verse starts at 1 and runs to the chapter's verse
    // count.
    const qint64 first = suggestion.verse.value_or(1);
    qint64 last = first;
    if (suggestion.verseEnd) {
        last = *suggestion.verseEnd;
    } else if (suggestion.verse) {
        last = *suggestion.verse;
    } else if (const Book* book = Canon::shared().book(suggestion.bookId)) {
        // Chapters count from 1 and the list from 0, so chapter 3 is read at index 2. A chapter
        // outside the book leaves last equal to first, and just verse 1 is tried.
        if (suggestion.chapter >= 1 && suggestion.chapter <= book->versesPerChapter.size())
            last = book->versesPerChapter.at(suggestion.chapter - 1);
    } else {
        // The canon does not know this book and so has no verse count for it. The loop tries
        // verses up to 200 and drops those that yield no text.
        last = 200;
    }
    // A backward range such as 18 to 16 becomes 18..18, so the loop below runs at least once.
    last = std::max(last, first);

    const QString versionId = m_reader->position() ? m_reader->position()->versionId : QString();
    const ScriptureRepository scripture(m_reader->database());
    QStringList lines;
    for (qint64 verse = first; verse <= last; ++verse) {
        const auto verseText
            = scripture.verseText(versionId, VerseRef { suggestion.bookId, suggestion.chapter, verse });
        // Three cases are skipped alike: the read failed, the version has no such verse, or its
        // text is empty. The remaining lines keep their own verse numbers, so a gap stays visible.
        if (verseText && verseText->has_value() && !(*verseText)->isEmpty())
            lines << QString::number(verse) + QLatin1Char(' ') + **verseText;
    }
    const VersionRecord* version = versionOf(*m_reader);
    const QString label = suggestion.label();
    QString content = QStringLiteral("# Passage: ") + label + QStringLiteral(" (")
        + (version ? version->abbrev : QString()) + QStringLiteral(")\n\nCanonical: ") + suggestion.bookId
        + QLatin1Char('.') + QString::number(suggestion.chapter);
    // The canonical line names the first verse only: verses 16 to 18 of chapter 3 end in ".3.16",
    // and a whole chapter ends in ".3".
    if (suggestion.verse)
        content += QLatin1Char('.') + QString::number(*suggestion.verse);
    // A recognised reference whose verses are absent from the version is still added, with a
    // sentence saying so, and the method returns true.
    content += QStringLiteral("\n\n")
        + (lines.isEmpty() ? QStringLiteral("(This passage is not in the current version.)")
                           : lines.join(QLatin1Char('\n')));
    appendContext({ AskContextItem::newId(), AskContextItem::Kind::passage, label, content, std::nullopt });
    return true;
}

void AskModel::takeSeed(const AskSeed& seed)
{
    QString quoted = seed.text;
    // Each further line needs its own quote mark to stay in the Markdown quotation: "a", newline,
    // "b" becomes "> a", newline, "> b".
    quoted.replace(QLatin1Char('\n'), QStringLiteral("\n> "));
    appendContext({ AskContextItem::newId(), AskContextItem::Kind::passage, QStringLiteral("Selection: ") + seed.label,
        QStringLiteral("# Selected passage: ") + seed.label + QStringLiteral("\n\n> ") + quoted + QLatin1Char('\n'),
        std::nullopt });
}

void AskModel::addChapterNotes()
{
    const QList<ChapterRef> chapters = m_reader->canonicalChapters();
    QList<VerseNote> notes;
    QList<Highlight> highlights;
    // The annotations controller is held by a QPointer, which turns null once the controller is
    // destroyed; the item is then built without notes or highlights.
    if (m_annotations && !chapters.isEmpty()) {
        // Notes and highlights are read independently. A failed read leaves its own list empty and
        // the other one is still used.
        if (auto read = m_annotations->repo().notes(chapters))
            notes = *read;
        if (auto read = m_annotations->repo().highlights(chapters))
            highlights = *read;
    }
    const QString title = m_reader->title();
    QString content = QStringLiteral("# My notes and highlights — ") + title + QStringLiteral("\n\n");
    for (const VerseNote& note : notes)
        content += QStringLiteral("## Note on ") + note.range().label(Canon::shared(), {}) + QStringLiteral("\n\n")
            + note.markdown + QStringLiteral("\n\n");
    if (!highlights.isEmpty()) {
        QStringList lines;
        for (const Highlight& highlight : highlights) {
            // A highlight keeps its bounds as separate fields; gathering them in a VerseRange
            // gives it the same label form as the notes above.
            const VerseRange range { highlight.bookId, highlight.chapter, highlight.verseStart, highlight.chapterEnd,
                highlight.verseEnd };
            lines << QStringLiteral("- ") + range.label(Canon::shared(), {}) + QStringLiteral(" (") + highlight.color
                    + QLatin1Char(')');
        }
        content += QStringLiteral("## Highlighted verses\n\n") + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    // An item is added even when there is nothing to show, and this line tells the assistant so.
    if (notes.isEmpty() && highlights.isEmpty())
        content += QStringLiteral("(No notes or highlights in this chapter.)\n");
    appendContext({ AskContextItem::newId(), AskContextItem::Kind::notes, QStringLiteral("My notes: ") + title, content,
        std::nullopt });
}

// The Markdown is taken over unchanged. Its kind is not file, so copyAttachments leaves it alone
// even if it begins with a slash.
void AskModel::addStudy(const QString& title, const QString& markdown)
{
    appendContext({ AskContextItem::newId(), AskContextItem::Kind::study, QStringLiteral("Study: ") + title, markdown,
        std::nullopt });
}

// Asks for the folder at every call, not just the first, and takes over the path it gets. On
// failure m_temporaryFolder keeps its earlier value and lastError gets the reason.
bool AskModel::ensureTemporaryFolder()
{
    auto folder = AskAttachments::privateFolder(m_temporaryBase);
    if (!folder) {
        setLastError(folder.error().message);
        return false;
    }
    m_temporaryFolder = *folder;
    return true;
}

bool AskModel::addFile(const QString& path)
{
    // A path that ends in a slash has no file name and is refused.
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    // Only as much as decides whether it goes inline is read; a larger file is copied in pieces.
    const QByteArray head = file.read(AskAttachments::kInlineLimit);
    // Getting fewer bytes than were asked for, without an error, shows that the file ended. A file
    // of exactly kInlineLimit bytes therefore counts as too large and is copied.
    const bool whole = file.error() == QFileDevice::NoError && head.size() < AskAttachments::kInlineLimit;
    file.close();
    const QString label = QStringLiteral("File: ") + name;
    if (whole) {
        // Stateless makes a character cut off at the end an error instead of something awaiting
        // more input; ConvertInitialBom keeps a leading byte order mark in the text.
        QStringDecoder decoder(
            QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        // decode() does its work only when converted to a QString, so the text must be stored
        // before hasError() is asked.
        const QString text = decoder.decode(head);
        if (!decoder.hasError()) {
            // The heading comes first, so a file whose own text begins with "/" is not mistaken
            // for a path by copyAttachments. Bytes that are not valid UTF-8 skip this and go on to
            // the copy.
            appendContext({ AskContextItem::newId(), AskContextItem::Kind::file, label,
                QStringLiteral("# File: ") + name + QStringLiteral("\n\n") + text, name });
            return true;
        }
    }
    if (!ensureTemporaryFolder())
        return false;
    // Eight random hexadecimal digits keep attachments of the same name apart, as in
    // "1a2b3c4d-notes.pdf".
    const QString copy
        = QDir(m_temporaryFolder)
              .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + QLatin1Char('-') + name);
    if (auto copied = AskAttachments::copyFile(path, copy); !copied) {
        setLastError(QStringLiteral("“") + name + QStringLiteral("” could not be attached (") + copied.error().message
            + QStringLiteral(")."));
        return false;
    }
    // Here the content is the path of the copy, while the file name stays the original one,
    // without the random prefix.
    appendContext({ AskContextItem::newId(), AskContextItem::Kind::file, label, copy, name });
    return true;
}

// Both result lists start as copies of the context and keep its order, so index i means the same
// item in all three. A file that can't be used gets an explanation as its content and does not
// stop the others.
QList<AskContextItem> AskModel::copyAttachments(const QString& sessionId, const QList<AskContextItem>& context,
    QList<QUrl>* attachments, QList<AskContextItem>* openRouterContext)
{
    QList<AskContextItem> working = context;
    *openRouterContext = context;
    const QString filesDir = QDir(sessionFolder(sessionId)).filePath(QStringLiteral("context/files"));
    for (qsizetype i = 0; i < context.size(); ++i) {
        const AskContextItem& item = context.at(i);
        // Inlined files start with their heading and pass through unchanged, like the items of
        // other kinds.
        if (item.kind != AskContextItem::Kind::file || !item.content.startsWith(QLatin1Char('/')))
            continue;
        const QString heading = fileHeading(item.fileName);
        std::optional<QString> failure;
        const std::optional<QString> name = AskAttachments::safeFileName(item.fileName);
        QString destination;
        if (!name) {
            failure = QStringLiteral("its name can't be used as a file name");
        } else {
            // The destination carries no random prefix, so a retry in the same conversation
            // arrives at the same path and can find the copy made earlier.
            destination = QDir(filesDir).filePath(*name);
            // Only a copy that addFile made is copied on: a stored row may name any file on the disk.
            const bool ours
                = ensureTemporaryFolder() && AskAttachments::isDirectlyInside(item.content, m_temporaryFolder);
            if (ours) {
                QDir().mkpath(filesDir);
                // The bytes go to a temporary name in the same folder and are then renamed, which
                // replaces an existing file in one step. A copy that breaks off never stands under
                // the final name.
                const QString partial = destination + QStringLiteral(".partial-")
                    + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
                if (auto copied = AskAttachments::copyFile(item.content, partial); !copied)
                    failure = QStringLiteral("copying it failed: ") + copied.error().message;
                else if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(destination).constData())
                    != 0) {
                    QFile::remove(partial);
                    failure = QStringLiteral("copying it failed");
                }
            } else if (QFileInfo::exists(item.content) || !isRegularFile(destination)) {
                // Two cases end here: the source exists but lies outside our temporary folder, or
                // it is gone and no regular file is at the destination either.
                failure = QFileInfo::exists(item.content)
                    ? QStringLiteral("it is not a copy that Verdanth made for this question")
                    : QStringLiteral("its temporary copy is gone");
            }
            // Else a retry whose temporary copy the system removed: the copy made the first time serves.
        }
        if (failure) {
            // The reason replaces the path for both assistants, so the answer can mention the
            // absent file and the path itself is not sent.
            const QString text
                = heading + QStringLiteral("(This file was not attached: ") + *failure + QStringLiteral(".)");
            working[i].content = text;
            (*openRouterContext)[i].content = text;
            continue;
        }
        // The path is given from the workspace folder, not from the conversation's own, and uses
        // the checked name.
        const QString relative = QStringLiteral("sessions/") + sessionId + QStringLiteral("/context/files/") + *name;
        working[i].content = heading + QStringLiteral("The file was copied to `") + relative
            + QStringLiteral("`. Read it with the Read tool.");
        // Judged on the copy in the conversation's folder. A refusal concerns OpenRouter alone:
        // Claude Code is still told to read the file, and only accepted files join the
        // attachments.
        if (const auto refusal = OpenRouterConversation::attachmentRefusal(destination)) {
            (*openRouterContext)[i].content
                = heading + QStringLiteral("(This file was not attached: ") + *refusal + QStringLiteral(".)");
        } else {
            (*openRouterContext)[i].content = heading + QStringLiteral("(Attached to this message.)");
            attachments->append(QUrl::fromLocalFile(destination));
        }
    }
    return working;
}

QStringList AskModel::mentions(const QString& question)
{
    // Compiled once and used without regard to case. "@John 3:16-18" yields "John 3:16-18", "@1
    // John 4" yields "1 John 4" and "@Song of Songs 2" yields "Song of Songs 2". A chapter number
    // is required, so "@John" alone gives nothing.
    static const QRegularExpression expression(
        QStringLiteral(
            R"(@((?:[1-4]|i{1,3}|iv)?\s?[A-Za-z][A-Za-z.]*(?:\s(?:of\s)?[A-Za-z]+)?\.?\s?\d{1,3}(?::\d{1,3}(?:[-–]\d{1,3})?)?))"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList found;
    if (!expression.isValid())
        return found;
    // Matches are returned without the "@", in the order of the question, and repeated ones stay
    // repeated.
    for (auto it = expression.globalMatch(question); it.hasNext();)
        found << it.next().captured(1);
    return found;
}

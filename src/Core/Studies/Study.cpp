/*
 * Translates between the texts a Study is stored with and the values the program works on: tags as
 * a JSON array, passage links as dotted references. For a single verse, parse sets the last verse
 * equal to the first, and canonical and label leave it out again, so "JHN.3.16" and "JHN.3.16-16"
 * end up as the same link. The hash functions at the end chain one seed through the fields that
 * equality compares.
 */
#include "Core/Studies/Study.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A base-10 integer as the whole piece: an optional plus sign, then ASCII digits only, within 64 bits.
std::optional<qint64> integer(QStringView piece)
{
    if (piece.startsWith(u'+'))
        piece = piece.mid(1);
    if (piece.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : piece) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Tested before multiplying, because signed overflow is undefined. With the limit
        // 9223372036854775807, a value of 922337203685477580 still accepts the digit 7, while the
        // digit 8 lowers the bound to 922337203685477579 and the piece is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The flag hashed first keeps an absent value apart from one that is present but empty.
size_t hashOptional(const std::optional<QString>& value, size_t seed)
{
    return value ? qHashMulti(seed, true, *value) : qHashMulti(seed, false);
}

size_t hashOptional(const std::optional<qint64>& value, size_t seed)
{
    return value ? qHashMulti(seed, true, *value) : qHashMulti(seed, false);
}

} // namespace

QStringList Study::tagList() const
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(tags.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QStringList list;
    for (const QJsonValue& value : document.array()) {
        // One entry that is not a text discards the whole list, not just that entry.
        if (!value.isString())
            return {};
        list << value.toString();
    }
    return list;
}

void Study::setTagList(const QStringList& list)
{
    const QByteArray json = QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact);
    tags = json.isEmpty() ? QStringLiteral("[]") : QString::fromUtf8(json);
}

QString Study::contextMarkdown() const
{
    QString text = QStringLiteral("# Study: ") + title + QStringLiteral("\n\n## Question\n\n") + question
        + QStringLiteral("\n\n## Answer\n\n") + answerMarkdown + u'\n';
    if (!userNotesMarkdown.isEmpty())
        text += QStringLiteral("\n## My notes\n\n") + userNotesMarkdown + u'\n';
    return text;
}

QString StudyRef::canonical() const
{
    QString text = bookId + u'.' + QString::number(chapter);
    if (verseStart)
        text += u'.' + QString::number(*verseStart);
    if (verseEnd && (!verseStart || *verseStart != *verseEnd))
        text += u'-' + QString::number(*verseEnd);
    return text;
}

std::optional<StudyRef> StudyRef::parse(const QString& text, const QString& studyId, const Canon& canon)
{
    // The range is split first and the dots second: "1KI.2.10-12" gives "1KI.2.10" and "12", and
    // the first part then gives book 1KI, chapter 2 and verse 10.
    const QStringList ranges = text.split(u'-', Qt::SkipEmptyParts);
    const QString head = ranges.isEmpty() ? text : ranges.first();
    const QStringList pieces = head.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() < 2 || !canon.contains(pieces[0]))
        return std::nullopt;
    const auto chapter = integer(pieces[1]);
    // An unreadable chapter rejects the whole reference, whereas an unreadable first verse further
    // down merely leaves verseStart empty.
    if (!chapter)
        return std::nullopt;

    StudyRef ref;
    ref.studyId = studyId;
    ref.bookId = pieces[0];
    ref.chapter = *chapter;
    if (pieces.size() > 2)
        ref.verseStart = integer(pieces[2]);
    ref.verseEnd = ref.verseStart;
    if (text.contains(u'-') && !ranges.isEmpty()) {
        const QStringList tail = ranges.last().split(u'.', Qt::SkipEmptyParts);
        if (!tail.isEmpty()) {
            // Just the last piece after the dash counts, so "JHN.3.16-18" and "JHN.3.16-JHN.3.18"
            // both end at 18. If it is not a number, the last verse stays equal to the first.
            if (const auto last = integer(tail.last()))
                ref.verseEnd = last;
        }
    }
    return ref;
}

QString StudyRef::label(const Canon& canon) const
{
    const Book* book = canon.book(bookId);
    QString text = (book ? book->name : bookId) + u' ' + QString::number(chapter);
    if (verseStart) {
        text += u':' + QString::number(*verseStart);
        if (verseEnd && *verseEnd != *verseStart)
            text += u'\u2013' + QString::number(*verseEnd);
    }
    return text;
}

size_t qHash(const Study& study, size_t seed)
{
    seed = qHashMulti(
        seed, study.id, study.title, study.question, study.answerMarkdown, study.userNotesMarkdown, study.tags);
    seed = hashOptional(study.sourceSessionId, seed);
    return qHashMulti(seed, study.createdAt, study.updatedAt);
}

size_t qHash(const StudyRef& ref, size_t seed)
{
    seed = qHashMulti(seed, ref.studyId, ref.bookId, ref.chapter);
    return hashOptional(ref.verseEnd, hashOptional(ref.verseStart, seed));
}

size_t qHash(const AssetRecord& asset, size_t seed)
{
    seed = qHashMulti(seed, asset.id, asset.filename, asset.mime);
    seed = hashOptional(asset.attribution, hashOptional(asset.sourceUrl, seed));
    return qHashMulti(seed, asset.createdAt);
}

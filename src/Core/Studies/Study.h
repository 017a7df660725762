#pragma once

#include "Core/Canon/Canon.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <optional>

// One Study: a standalone question and answer in Markdown with the user's own notes, kept in the table "study".
struct Study
{
    QString id; // a new Study takes an upper-case UUID
    QString title;
    QString question;
    QString answerMarkdown; // saved images are referenced as asset://<file name>
    QString userNotesMarkdown;
    // A JSON list of texts, as stored.
    QString tags = QStringLiteral("[]");
    std::optional<QString> sourceSessionId;
    QDateTime createdAt;
    QDateTime updatedAt;

    // The tags text read as a JSON list of texts; empty when it is not one.
    QStringList tagList() const;
    // Stores the list as compact JSON, as given: no trimming, folding or de-duplication.
    void setTagList(const QStringList& tags);

    // The Study as one Markdown document: what the copy actions put on the clipboard and what a Study adds to an
    // Ask conversation as context.
    QString contextMarkdown() const;

    friend bool operator==(const Study&, const Study&) = default;
};

// A passage a Study links to, one row of "study_ref". Its canonical text is its identity: two links with the same
// text are the same link.
struct StudyRef
{
    QString studyId;
    QString bookId;
    qint64 chapter = 0;
    std::optional<qint64> verseStart;
    std::optional<qint64> verseEnd;

    // "1KI.3", "JHN.3.16", "1KI.2.10-12"; a last verse without a first one gives "1KI.3-5".
    QString canonical() const;
    // Reads a canonical reference text, untrimmed; the book id must be one of the canon's, matched exactly.
    // Numbers are not checked against the canon's chapter and verse counts.
    static std::optional<StudyRef> parse(
        const QString& text, const QString& studyId, const Canon& canon = Canon::shared());
    // "John 3", "John 3:16", "John 3:16–18": the canon's name (else the id), a last verse only after a first one
    // and only when it differs.
    QString label(const Canon& canon = Canon::shared()) const;

    friend bool operator==(const StudyRef&, const StudyRef&) = default;
};

// An image saved for a Study, one row of "asset"; the file lies in the data root's assets folder.
struct AssetRecord
{
    QString id;
    QString filename;
    QString mime;
    std::optional<QString> sourceUrl;
    std::optional<QString> attribution; // the image's caption line
    QDateTime createdAt;

    friend bool operator==(const AssetRecord&, const AssetRecord&) = default;
};

size_t qHash(const Study& study, size_t seed = 0);
size_t qHash(const StudyRef& ref, size_t seed = 0);
size_t qHash(const AssetRecord& asset, size_t seed = 0);

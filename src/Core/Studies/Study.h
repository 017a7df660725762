#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

class Canon;

// One Study: a question, the assistant's answer and the user's own notes, kept in the table "study".
struct Study
{
    QString id;
    QString title;
    QString question;
    QString answerMarkdown;
    QString userNotesMarkdown;
    // A JSON list of texts, as stored.
    QString tags = QStringLiteral("[]");
    std::optional<QString> sourceSessionId;
    QDateTime createdAt;
    QDateTime updatedAt;

    // The tags text read as a JSON list of texts; empty when it is not one.
    QStringList tagList() const;

    friend bool operator==(const Study&, const Study&) = default;
};

// A passage a Study cites, one row of "study_ref".
struct StudyRef
{
    QString studyId;
    QString bookId;
    qint64 chapter = 0;
    std::optional<qint64> verseStart;
    std::optional<qint64> verseEnd;

    // "John 3", "John 3:16", "John 3:16–18": the canon's name (else the id), a last verse only after a first one
    // and only when it differs.
    QString label(const Canon& canon) const;

    friend bool operator==(const StudyRef&, const StudyRef&) = default;
};

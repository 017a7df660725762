#pragma once

#include "Core/Canon/ChapterRef.h"
#include "Core/Canon/VerseRef.h"
#include "Core/Support/BundleResources.h"
#include "Core/Support/JsonText.h"

#include <QHash>
#include <QList>
#include <QString>

// The rules of one numbering scheme that map a version's own ("native") chapter and verse numbers to
// canonical ones and back. "kjv" is the identity. A plain value, never changed once built.
class Versification
{
public:
    // One run of native verses, from..to inclusive, moved to a canonical chapter; offset is canonical
    // verse minus native verse.
    struct Rule
    {
        QString book;
        qint64 chapter = 0;
        qint64 from = 0;
        qint64 to = 0;
        QString canonBook;
        qint64 canonChapter = 0;
        qint64 offset = 0;

        friend bool operator==(const Rule&, const Rule&) = default;
    };

    // A verse in the scheme's own numbering.
    struct NativeVerse
    {
        QString book;
        qint64 chapter = 0;
        qint64 verse = 0;

        friend bool operator==(const NativeVerse&, const NativeVerse&) = default;
    };

    // The identity scheme "kjv".
    Versification();
    // Rules in file order; the earlier of two rules covering one verse wins.
    Versification(const QString& scheme, const QList<Rule>& rules);

    static const Versification& kjv();
    // The scheme of canon/versification/<name>.json in the resources folder, cached per name once
    // loaded; the identity for "kjv" and for any scheme that fails to load (failures are not cached).
    static Versification load(const QString& name, const QString& resourcesDirectory = BundleResources::directory());

    const QString& scheme() const { return m_scheme; }
    // Rules under "<book>.<chapter>" of the native and of the canonical side.
    const QHash<QString, QList<Rule>>& byNative() const { return m_byNative; }
    const QHash<QString, QList<Rule>>& byCanon() const { return m_byCanon; }

    VerseRef canonical(const QString& book, qint64 chapter, qint64 verse) const;
    NativeVerse native(const VerseRef& ref) const;
    // The canonical chapters that a native chapter's verses fall in, in first-seen order; maxVerse ≥ 1
    // bounds the walk (the reader passes 200).
    QList<ChapterRef> canonicalChapters(const QString& book, qint64 chapter, qint64 maxVerse) const;

private:
    QString m_scheme;
    QHash<QString, QList<Rule>> m_byNative;
    QHash<QString, QList<Rule>> m_byCanon;
};

template <> struct JsonCodec<Versification::Rule>
{
    static QJsonValue encode(const Versification::Rule& rule);
    static Result<Versification::Rule> decode(const QJsonValue& value);
};

#pragma once

#include "Core/Canon/Book.h"
#include "Core/Support/Result.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The books of the Bible the application knows, with the index from every name of a book to its ids.
// Built once and never changed, so any thread may read it without locks.
class Canon
{
public:
    // The empty canon: no books and no names.
    Canon() = default;
    // aliases: id → names; ambiguous: name → ids; douay: Douay name → id. Never fails.
    Canon(const QList<Book>& books, const QHash<QString, QStringList>& aliases,
        const QHash<QString, QStringList>& ambiguous, const QHash<QString, QString>& douay);

    // Reads books.json and aliases.json from canonDirectory.
    static Result<Canon> load(const QString& canonDirectory);
    // The canon in the canon folder of a resources folder; on failure logs the reason and gives the empty canon.
    static Canon loadOrEmpty(const QString& resourcesDirectory);
    // The process's canon, read from the bundle resources on first use.
    static const Canon& shared();

    // The one key form in which book names are compared.
    static QString normalize(QStringView text);
    // "i", "first", "1st" → 1 … "iv", "fourth", "4th" → 4.
    static const QHash<QString, qint64>& ordinalWords();
    // "Missing bundled resource: <name>".
    static Error missingResource(const QString& name);

    // In canonical order (by defaultOrder, file order among equals).
    const QList<Book>& books() const { return m_books; }
    // Key → the ids it names, in the order they were added.
    const QHash<QString, QStringList>& aliasIndex() const { return m_aliasIndex; }
    const QSet<QString>& intentionallyAmbiguous() const { return m_intentionallyAmbiguous; }
    const QHash<QString, QString>& douayNames() const { return m_douayNames; }

    QStringList idsForAlias(QStringView alias) const;
    bool contains(const QString& id) const { return m_byId.contains(id); }
    // The book with exactly this id, or null; valid as long as the canon.
    const Book* book(const QString& id) const;
    // Keys naming two or more ids that the alias file does not declare ambiguous.
    QHash<QString, QStringList> unexpectedAmbiguities() const;

private:
    void add(const QString& name, const QString& id);

    QList<Book> m_books;
    QHash<QString, qsizetype> m_byId; // index into m_books
    QHash<QString, QStringList> m_aliasIndex;
    QSet<QString> m_intentionallyAmbiguous;
    QHash<QString, QString> m_douayNames;
};

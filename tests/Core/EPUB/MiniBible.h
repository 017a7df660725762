#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Writes small EPUB Bibles in the public catalogue's layout (one XHTML file per book, named by its id, verses in
// <span class="verse">) for the import tests.
namespace MiniBible {

struct Book
{
    QString id;
    QString name;
    // The verse texts of chapters 1, 2, 3…
    QList<QStringList> chapters;
};

struct Bible
{
    QString title = QStringLiteral("Mini Bible");
    QString language = QStringLiteral("en");
    QString identifier = QStringLiteral("urn:uuid:mini-bible");
    QString rights;
    QList<Book> books;
};

// Genesis with two chapters, Exodus and Matthew with one; every verse holds `word`.
Bible sample(const QString& word = QStringLiteral("light"));
// False when the archive could not be written.
bool write(const QString& path, const Bible& bible);

} // namespace MiniBible

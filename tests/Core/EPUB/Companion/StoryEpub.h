#pragma once

#include <QString>
#include <QStringList>

// Writes small EPUB files of story documents for the companion tests.
namespace StoryEpub {

struct Book
{
    QString title = QStringLiteral("Story Book");
    QString identifier = QStringLiteral("urn:uuid:story-book");
    QString language = QStringLiteral("en");
    QString rights;
    // Body markup of each spine document, in order.
    QStringList documents;
    // Spine entries whose file the archive lacks.
    QStringList missingDocuments;
};

// One XHTML page around the body markup.
QString page(const QString& body);
// "<h4>STORY n</h4><p class="sidenote">Book n</p><p>…</p>" for each citation.
QString stories(const QStringList& citations);
// Writes the book; false when the archive could not be written.
bool write(const QString& path, const Book& book);

} // namespace StoryEpub

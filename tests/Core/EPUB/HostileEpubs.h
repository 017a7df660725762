#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// EPUBs built to exhaust an importer that trusts its input: each is small on disk and made in memory by the test
// that uses it (the large ones are streamed through the deflater, never held whole).
namespace HostileEpubs {

// Catalogue layout: GEN.xhtml holds `bytes` of verse paragraphs.
QByteArray verseParagraphs(qint64 bytes);
// Catalogue layout: GEN, EXO, LEV and NUM each hold `bytes` of verse paragraphs.
QByteArray fourLargeBooks(qint64 bytes);
// Generic layout: Genesis spread over `files` documents of `bytes` of verse paragraphs each.
QByteArray bookOfManyFiles(int files, qint64 bytes);
// Catalogue layout: GEN.xhtml is a short chapter followed by `bytes` of 0xFF bytes (each one U+FFFD once repaired).
QByteArray invalidBytes(qint64 bytes);
// Catalogue layout: one verse marker reading "1-9999999".
QByteArray hugeVerseRange();
// Catalogue layout: a spine naming GEN.xhtml (50 chapters) `times` times.
QByteArray repeatedSpine(int times);
// Catalogue layout whose archive holds `copies` entries named OEBPS/GEN.xhtml (the first with 50 chapters, the others
// with 1) and two named OEBPS/cover.jpg.
QByteArray duplicateEntryNames(int copies);
// Generic layout: a navigation document with `entries` entries, Genesis and Exodus by turns, each pointing at its
// own anchor in one file.
QByteArray tocIntoOneFile(int entries);
// Generic layout: an NCX of `depth` navPoints each nested in the one before, all pointing at one file.
QByteArray nestedNavPoints(int depth);
// Generic layout: the same as a navigation document of nested lists.
QByteArray nestedNavLists(int depth);
// Generic layout: Genesis chapter 1, then `depth` nested divs holding a verse, then chapter 2.
QByteArray deepNesting(int depth);

struct Case
{
    QString name;
    std::function<QByteArray()> make;
};
// Each of the above at the size that showed its fault, made only when asked.
QList<Case> all();

} // namespace HostileEpubs

#pragma once

#include <QByteArray>

// Small EPUBs made in memory, each named for the one thing it carries.
namespace EpubFixtures {

// Bytes that begin like a ZIP archive and are not one.
QByteArray notAZip();
// A ZIP archive with a mimetype entry and no META-INF/container.xml.
QByteArray missingContainer();
// A container that names OEBPS/content.opf, which the archive lacks.
QByteArray missingOpf();
// OEBPS/a.xhtml (deflated) and OEBPS/b.xhtml (stored), both holding "<p>intact text</p>" under a wrong CRC-32.
QByteArray crcMismatch();
// OEBPS/café-¢.xhtml named in code page 437 without the UTF-8 flag, OEBPS/Ésaïe.xhtml in flagged UTF-8, and
// UTF-8 bytes for OEBPS/é.xhtml without the flag (which therefore read as code page 437).
QByteArray cp437Name();
// OEBPS/bomb.xhtml: 300 MB of zeros in a few hundred kilobytes.
QByteArray decompressionBomb();
// Project Gutenberg layout: Genesis and Exodus in one file, their table-of-contents entries pointing at XHTML
// self-closed anchors (<a id="gen"/>), the licence after them.
QByteArray selfClosedAnchors();
// Generic layout: Ruth's verses as "1:1 …" prefixes in paragraphs inside list items.
QByteArray nestedListParagraphs();
// Generic layout: every chapter page of Ruth starts with a bar of chapter links whose class names a chapter.
QByteArray repeatedChapterNumber();

} // namespace EpubFixtures

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One entry of the font picker: the title shown and the CSS font stack stored in the layout.
struct FontChoice
{
    QString title;
    QString value;

    bool operator==(const FontChoice&) const = default;
};

// The fonts the typography form offers on this desktop: fontconfig's generic aliases for the system's own
// faces, then every installed family. A stack saved on a Mac names faces this machine lacks, and Chromium
// would draw it as a mix of fallbacks; it reads as the alias of its kind, for the picker and the page alike,
// while the stored text stays as it is until the user picks another font.
namespace ReaderFontChoices {

// The generic aliases first ("System Serif", "System Sans", "System Mono"), then `families` sorted, without
// duplicates or foundry suffixes.
QList<FontChoice> choices(const QStringList& families);
// `choices` over the families QFontDatabase lists, private system families left out.
QList<FontChoice> installed();
// The value of `choices(families)` the stored stack reads as; empty when it names nothing offered here.
QString readAs(const QString& stored, const QStringList& families);
// What the page draws for the stored stack: its reading, or the stack itself when it has none.
QString pageFont(const QString& stored);
// A family as a CSS font-family value: quoted, with quotes and backslashes escaped.
QString cssValue(const QString& family);

} // namespace ReaderFontChoices

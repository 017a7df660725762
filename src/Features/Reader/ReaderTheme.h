#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

// The platform's colour scheme around the reader.
enum class ColorScheme { light, dark };

// Which of the two themes applies.
enum class AppearanceMode { system, light, dark };

// The colour theme of the reader page; the page receives only the raw value.
enum class ReaderTheme { light, sepia, paper, dark, midnight, contrast };

// The font stacks of stored layouts, kept so that a stored stack is recognised and mapped to a font of this
// system; the raw value is the CSS font stack.
enum class ReaderFont {
    newYork,
    sanFrancisco,
    georgia,
    charter,
    iowan,
    palatino,
    baskerville,
    avenir,
    helvetica,
    rounded
};

namespace ReaderAppearance {

const QList<AppearanceMode>& allModes();
QString rawValue(AppearanceMode mode);
std::optional<AppearanceMode> modeFromRawValue(const QString& raw);

const QList<ReaderTheme>& allThemes();
QString rawValue(ReaderTheme theme);
std::optional<ReaderTheme> themeFromRawValue(const QString& raw);
QString displayName(ReaderTheme theme);
// The colour behind the page, opaque sRGB.
QColor background(ReaderTheme theme);

QString rawValue(ReaderFont font);

} // namespace ReaderAppearance

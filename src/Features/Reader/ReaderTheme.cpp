/*
 * Turns the reader's enums into strings and, for modes and themes, back again, and gives each
 * theme a display name and a background colour. Reading back has no table of its own: it searches
 * the list of values for the one whose rawValue() equals the text. A new mode or theme therefore
 * needs an entry both in its list and in the switches.
 */
#include "Features/Reader/ReaderTheme.h"

namespace {

// The type of E picks the rawValue() overload. The comparison is exact and case-sensitive:
// "midnight" matches at the fifth theme, while "Midnight" or an empty string runs through the list
// and gives nullopt.
template <typename E> std::optional<E> fromRaw(const QList<E>& all, const QString& raw)
{
    for (E value : all) {
        if (ReaderAppearance::rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

} // namespace

const QList<AppearanceMode>& ReaderAppearance::allModes()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<AppearanceMode> all = { AppearanceMode::system, AppearanceMode::light, AppearanceMode::dark };
    return all;
}

QString ReaderAppearance::rawValue(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::system:
        return QStringLiteral("system");
    case AppearanceMode::light:
        return QStringLiteral("light");
    case AppearanceMode::dark:
        return QStringLiteral("dark");
    }
    // Reached only by a number cast to the enum that matches no enumerator. With no default case,
    // compilers can warn when a new enumerator is left out of the switch.
    return {};
}

std::optional<AppearanceMode> ReaderAppearance::modeFromRawValue(const QString& raw)
{
    return fromRaw(allModes(), raw);
}

const QList<ReaderTheme>& ReaderAppearance::allThemes()
{
    // A theme left out here would still get a raw value, but themeFromRawValue() would not
    // recognise that value.
    static const QList<ReaderTheme> all = { ReaderTheme::light, ReaderTheme::sepia, ReaderTheme::paper,
        ReaderTheme::dark, ReaderTheme::midnight, ReaderTheme::contrast };
    return all;
}

QString ReaderAppearance::rawValue(ReaderTheme theme)
{
    switch (theme) {
    case ReaderTheme::light:
        return QStringLiteral("light");
    case ReaderTheme::sepia:
        return QStringLiteral("sepia");
    case ReaderTheme::paper:
        return QStringLiteral("paper");
    case ReaderTheme::dark:
        return QStringLiteral("dark");
    case ReaderTheme::midnight:
        return QStringLiteral("midnight");
    case ReaderTheme::contrast:
        return QStringLiteral("contrast");
    }
    return {};
}

std::optional<ReaderTheme> ReaderAppearance::themeFromRawValue(const QString& raw)
{
    return fromRaw(allThemes(), raw);
}

// Text for people, not a key: it differs from the raw value in case and, for contrast, in wording,
// so themeFromRawValue() does not accept it.
QString ReaderAppearance::displayName(ReaderTheme theme)
{
    switch (theme) {
    case ReaderTheme::light:
        return QStringLiteral("Light");
    case ReaderTheme::sepia:
        return QStringLiteral("Sepia");
    case ReaderTheme::paper:
        return QStringLiteral("Paper");
    case ReaderTheme::dark:
        return QStringLiteral("Dark");
    case ReaderTheme::midnight:
        return QStringLiteral("Midnight");
    case ReaderTheme::contrast:
        return QStringLiteral("High Contrast");
    }
    return {};
}

QColor ReaderAppearance::background(ReaderTheme theme)
{
    switch (theme) {
    case ReaderTheme::light:
        return QColor::fromRgbF(1, 1, 1);
    case ReaderTheme::sepia:
        return QColor::fromRgbF(0.957f, 0.925f, 0.847f);
    case ReaderTheme::paper:
        return QColor::fromRgbF(0.984f, 0.98f, 0.965f);
    case ReaderTheme::dark:
        return QColor::fromRgbF(0.118f, 0.118f, 0.125f);
    // Both themes are black behind the page, so the theme cannot be told from this colour.
    case ReaderTheme::midnight:
    case ReaderTheme::contrast:
        return QColor::fromRgbF(0, 0, 0);
    }
    // Unlike the string functions, which return an empty string here, this falls back to the light
    // theme's white so that callers still get a valid colour.
    return QColor::fromRgbF(1, 1, 1);
}

// The inner quotes belong to the value, since they hold a family name with spaces together in CSS.
// A comparison with a stored stack must match them, the commas and the spaces exactly.
QString ReaderAppearance::rawValue(ReaderFont font)
{
    switch (font) {
    case ReaderFont::newYork:
        return QStringLiteral("ui-serif, \"New York\", Georgia, serif");
    case ReaderFont::sanFrancisco:
        return QStringLiteral("-apple-system, system-ui, sans-serif");
    case ReaderFont::georgia:
        return QStringLiteral("Georgia, serif");
    case ReaderFont::charter:
        return QStringLiteral("Charter, Georgia, serif");
    case ReaderFont::iowan:
        return QStringLiteral("\"Iowan Old Style\", Georgia, serif");
    case ReaderFont::palatino:
        return QStringLiteral("Palatino, \"Palatino Linotype\", serif");
    case ReaderFont::baskerville:
        return QStringLiteral("Baskerville, Georgia, serif");
    case ReaderFont::avenir:
        return QStringLiteral("\"Avenir Next\", Avenir, sans-serif");
    case ReaderFont::helvetica:
        return QStringLiteral("\"Helvetica Neue\", Helvetica, sans-serif");
    case ReaderFont::rounded:
        return QStringLiteral("ui-rounded, -apple-system, sans-serif");
    }
    return {};
}

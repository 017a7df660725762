/*
 * Maps the copy formats to the raw values kept in the preferences and back, and gives their
 * titles. Reading the preference runs from the stored string through fromRawValue, which tries the
 * cases of allCases in turn.
 */
#include "Core/Annotations/CopyFormat.h"

#include <QSettings>

CopyFormat CopyFormat::current()
{
    // The store the settings window writes.
    const QString stored = QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth"))
                               .value(QLatin1String(kPreferenceKey))
                               .toString();
    return fromRawValue(stored).value_or(CopyFormat::plain);
}

const QList<CopyFormat>& CopyFormat::allCases()
{
    // A case left out of this list could still be written by rawValue but would not be read back.
    static const QList<CopyFormat> cases { plain, referenceFirst, markdown, verseNumbers };
    return cases;
}

std::optional<CopyFormat> CopyFormat::fromRawValue(QStringView text)
{
    for (CopyFormat format : allCases()) {
        // Comparing with rawValue keeps one spelling for both directions; changing one makes a
        // preference stored earlier read as plain.
        if (text == format.rawValue())
            return format;
    }
    return std::nullopt;
}

QString CopyFormat::rawValue() const
{
    switch (m_case) {
    case plain:
        return QStringLiteral("plain");
    case referenceFirst:
        return QStringLiteral("referenceFirst");
    case markdown:
        return QStringLiteral("markdown");
    case verseNumbers:
        return QStringLiteral("verseNumbers");
    }
    return QStringLiteral("plain");
}

QString CopyFormat::title() const
{
    switch (m_case) {
    case plain:
        return QStringLiteral("\u201Ctext\u201D \u2014 John 3:16 (WEB)");
    case referenceFirst:
        return QStringLiteral("John 3:16 (WEB) text");
    case markdown:
        return QStringLiteral("Markdown blockquote");
    case verseNumbers:
        return QStringLiteral("With verse numbers");
    }
    return {};
}

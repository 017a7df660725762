#pragma once

#include <QList>
#include <QString>

#include <optional>

// How copied verses are written with their reference; the user's choice lives in the preference "copy.format".
class CopyFormat
{
public:
    enum Case { plain, referenceFirst, markdown, verseNumbers };

    constexpr CopyFormat(Case value = plain)
        : m_case(value)
    {
    }
    constexpr operator Case() const { return m_case; }

    static constexpr const char* kPreferenceKey = "copy.format";

    // Read afresh from the user preferences on every call; a missing or unknown value gives plain.
    static CopyFormat current();
    static const QList<CopyFormat>& allCases();
    static std::optional<CopyFormat> fromRawValue(QStringView text);
    QString rawValue() const;
    // The title the settings window shows for the case.
    QString title() const;

private:
    Case m_case;
};

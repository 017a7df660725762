#pragma once

#include <QString>

#include <array>
#include <optional>

// The part of the canon a book belongs to; written "OT", "NT" and "DC" in the canon files.
enum class Testament { ot, nt, dc };

inline constexpr std::array<Testament, 3> kAllTestaments = { Testament::ot, Testament::nt, Testament::dc };

inline QString testamentRawValue(Testament testament)
{
    switch (testament) {
    case Testament::ot:
        return QStringLiteral("OT");
    case Testament::nt:
        return QStringLiteral("NT");
    case Testament::dc:
        return QStringLiteral("DC");
    }
    return {};
}

inline std::optional<Testament> testamentFromRawValue(const QString& raw)
{
    for (Testament testament : kAllTestaments) {
        if (testamentRawValue(testament) == raw)
            return testament;
    }
    return std::nullopt;
}

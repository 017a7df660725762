#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What a release tree says of itself in verdanth-release.json at its top: the application's id, its version and
// its build. The release tool writes it; a plain `cmake --install` does not, so an install without it is not one
// Verdanth may replace.
struct ReleaseInfo
{
    static constexpr const char* kFileName = "verdanth-release.json";

    QString id;
    QString version;
    QString build; // decimal text, as the release tool wrote it

    // The file of the tree at `folder`; nothing when it is missing or not a JSON object. A field that is missing or
    // not text reads as "?".
    static std::optional<ReleaseInfo> read(const QString& folder);
    // The same for a release file at `path`.
    static std::optional<ReleaseInfo> readFile(const QString& path);
    // This program's own id and version with build "0", for a copy that has no release file.
    static ReleaseInfo builtIn();
    QByteArray toJson() const;
    bool operator==(const ReleaseInfo&) const = default;
};

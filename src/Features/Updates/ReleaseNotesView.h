#pragma once

#include "Core/Update/UpdateManifest.h"
#include "Features/WebRenderer/DocumentSheet.h"

#include <optional>

class ReaderSettingsStore;

// The sheet with a release's notes, rendered once by its own Markdown viewer in the reader's theme.
class ReleaseNotesView : public DocumentSheet
{
    Q_OBJECT
public:
    static constexpr QSize kSize { 520, 420 };
    static constexpr const char* kPlaceholder = "No release notes.";

    ReleaseNotesView(const std::optional<LinuxRelease>& release, ReaderSettingsStore* settings, ColorScheme colorScheme,
        QWidget* parent = nullptr);

    QString title() const;

private:
    QString m_title;
};

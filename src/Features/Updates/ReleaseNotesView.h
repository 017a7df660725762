#pragma once

#include "Core/Update/UpdateManifest.h"
#include "Features/Reader/ReaderTheme.h"

#include <QDialog>

#include <optional>

class ReaderSettingsStore;
class ViewerController;

// The sheet with a release's notes, rendered once by its own Markdown viewer in the reader's theme.
class ReleaseNotesView : public QDialog
{
    Q_OBJECT
public:
    static constexpr QSize kSize { 520, 420 };
    static constexpr const char* kPlaceholder = "No release notes.";

    ReleaseNotesView(const std::optional<LinuxRelease>& release, ReaderSettingsStore* settings, ColorScheme colorScheme,
        QWidget* parent = nullptr);

    ViewerController* viewer() const { return m_viewer; }
    ReaderTheme theme() const { return m_theme; }
    QString title() const;

private:
    ViewerController* m_viewer = nullptr;
    ReaderTheme m_theme = ReaderTheme::light;
    QString m_title;
};

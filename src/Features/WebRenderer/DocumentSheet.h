#pragma once

#include "Features/Reader/ReaderTheme.h"

#include <QDialog>

class QVBoxLayout;
class ReaderSettingsStore;
class ViewerController;

// The body that the release notes, the licences and the keyboard shortcuts share: what the sheet shows above a
// "Done" button, which Return presses and Escape stands for, in the document too (AppWebView).
class DocumentSheet : public QDialog
{
    Q_OBJECT
public:
    ViewerController* viewer() const { return m_viewer; }
    // The theme the document was rendered in.
    ReaderTheme theme() const { return m_theme; }

protected:
    DocumentSheet(const QString& objectName, const QString& title, QWidget* parent);

    QVBoxLayout* body() const { return m_body; }
    // A Markdown viewer filling the sheet, in the reader's theme for the colour scheme of the moment.
    ViewerController* addViewer(ReaderSettingsStore* settings, ColorScheme colorScheme, int minimumHeight);
    // The "Done" row; called once the body is complete.
    void addDoneButton();

private:
    QVBoxLayout* m_body = nullptr;
    ViewerController* m_viewer = nullptr;
    ReaderTheme m_theme = ReaderTheme::light;
};

#pragma once

#include "Features/Reader/ReaderTheme.h"

#include <QPointer>
#include <QWidget>

class ReaderController;
class ReaderSettingsStore;

// The reading area of a window: the reader's page on the background of the theme in force. Sends the
// settings to the page when shown, when they change and when the platform's colour scheme changes. The page
// belongs to the controller and outlives the view.
class ReaderView : public QWidget
{
    Q_OBJECT
public:
    ReaderView(ReaderController* controller, ReaderSettingsStore* settingsStore, QWidget* parent = nullptr);
    ~ReaderView() override;

    // Light or dark by the lightness of the palette's window colour (Qt 6.4 has no colour-scheme call).
    static ColorScheme systemColorScheme();
    ColorScheme colorScheme() const { return m_colorScheme; }
    QColor background() const;
    // Sends the settings of the platform's colour scheme to the page once: on the first show, or earlier for a view
    // that is still hidden, so that they come before its first chapter.
    void applyFirstSettings();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setBackground(const QColor& color);
    void followColorScheme();

    ReaderController* m_controller;
    ReaderSettingsStore* m_settingsStore;
    ColorScheme m_colorScheme;
    // The page deletes its view; the window may destroy the page (with its controller) before this view.
    QPointer<QWidget> m_pageView;
    bool m_shown = false;
};

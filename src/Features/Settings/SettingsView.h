#pragma once

#include <QWidget>

class AppEnvironment;
class QCheckBox;
class QComboBox;
class QTabWidget;

// The content of the settings window: the General, Reader, Library, Assistant and Data tabs. The selected
// tab and the copy format live in the user preferences; every reader control writes the one settings store
// at once, so every window follows.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char* kSelectedTabKey = "settings.selectedTab";
    static constexpr const char* kCopyFormatKey = "copy.format";

    explicit SettingsView(AppEnvironment& environment, QWidget* parent = nullptr);

    // The stored preferences, with their defaults "general" and "plain".
    static QString selectedTab();
    static QString copyFormat();
    // The preference values of the tabs, in order.
    static QStringList tabValues();

    // Shows the tab that the preference names; the set-up card names one before it opens the window.
    void showSelectedTab();

    // Puts content made outside this layer (the application's Data pane) into the tab with that value.
    void setTabContent(const QString& value, QWidget* content);

private:
    QWidget* makeGeneralTab();
    QWidget* makeReaderTab();
    QWidget* makeLibraryTab();
    QWidget* makeAssistantTab();
    void refreshReader();

    AppEnvironment& m_environment;
    QTabWidget* m_tabs = nullptr;
    QComboBox* m_copyFormat = nullptr;
    QComboBox* m_appearance = nullptr;
    QComboBox* m_lightTheme = nullptr;
    QComboBox* m_darkTheme = nullptr;
    QComboBox* m_preset = nullptr;
    QCheckBox* m_deuterocanon = nullptr;
};

#pragma once

#include <QWidget>

class AppEnvironment;
class QComboBox;
class QTabWidget;

// The content of the settings window. Its selected tab and the copy format live in the user preferences.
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

private:
    QWidget* makeGeneralTab();

    AppEnvironment& m_environment;
    QTabWidget* m_tabs = nullptr;
    QComboBox* m_copyFormat = nullptr;
};

#pragma once

#include <QDateTime>
#include <QGroupBox>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class UpdateController;

// The "Updates" group of the settings' General tab: the running version, the two automatic-update switches, the
// last check and what it found, where this copy can't update itself, and "Check Now". Everything it shows is
// the update controller's; it changes only the two switches.
class UpdateSettingsSection : public QGroupBox
{
    Q_OBJECT
public:
    explicit UpdateSettingsSection(UpdateController& controller, QWidget* parent = nullptr);

    // The date in the locale's abbreviated style and the time in its short style, local time.
    static QString formatLastCheck(const QDateTime& when, const QLocale& locale);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    bool canReplaceItself() const;

    UpdateController& m_controller;
    QCheckBox* m_autoCheck = nullptr;
    QCheckBox* m_autoDownload = nullptr;
    QLabel* m_lastCheck = nullptr;
    QLabel* m_lastResult = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_checkNow = nullptr;
};

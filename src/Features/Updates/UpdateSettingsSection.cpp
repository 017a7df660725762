/*
 * Builds a form over the update controller and keeps it in step with the controller's state. The
 * widgets hold no state of their own: a click on a switch hands changed settings to the
 * controller, and its settingsChanged and phaseChanged signals lead back to refresh, which
 * rewrites the display from the settings and the phase. The constructor creates the widgets before
 * it connects those signals, because refresh uses them without null checks. The controller is held
 * by reference and must outlive the section.
 */
#include "Features/Updates/UpdateSettingsSection.h"

#include "Features/Updates/UpdateController.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// Makes a small wrapping label at 85 percent of the default size, so 10 points become 8.5. Callers
// that pass an empty text fill it in later through refresh.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

} // namespace

QString UpdateSettingsSection::formatLastCheck(const QDateTime& when, const QLocale& locale)
{
    // Qt has no medium date style: the long one without its weekday and with abbreviated month names.
    QString format = locale.dateFormat(QLocale::LongFormat);
    // For a long format of "dddd, MMMM d, yyyy" this leaves "MMMM d, yyyy", and the next step
    // makes it "MMM d, yyyy". The pattern also takes a comma or full stop after the weekday and
    // the spaces that follow; a space left before a trailing weekday goes with trimmed() below.
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Converted once, before date and time are taken apart, so both belong to the same local
    // moment: 23:30 UTC shows as 01:30 of the next day at UTC+2.
    const QDateTime local = when.toLocalTime();
    return locale.toString(local.date(), format.trimmed()) + QLatin1Char(' ')
        + locale.toString(local.time(), QLocale::ShortFormat);
}

UpdateSettingsSection::UpdateSettingsSection(UpdateController& controller, QWidget* parent)
    : QGroupBox(QStringLiteral("Updates"), parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("updates"));
    auto* form = new QFormLayout(this);

    auto* version
        = new QLabel(QStringLiteral("%1 (%2)").arg(m_controller.currentVersion(), m_controller.currentBuild()), this);
    version->setObjectName(QStringLiteral("currentVersion"));
    form->addRow(QStringLiteral("Current version"), version);

    m_autoCheck = new QCheckBox(QStringLiteral("Automatically check for updates"), this);
    m_autoCheck->setObjectName(QStringLiteral("autoCheck"));
    form->addRow(m_autoCheck);
    m_autoDownload = new QCheckBox(QStringLiteral("Download updates automatically"), this);
    m_autoDownload->setObjectName(QStringLiteral("autoDownload"));
    form->addRow(m_autoDownload);
    // A copy that can't replace itself checks as any other and offers what it finds as a download, never fetching
    // it on its own: the download switch shows that, off and unchangeable, and the stored choice stays for a copy
    // that can.
    if (!canReplaceItself()) {
        // Only the wording depends on this: the first text is for a translocated or read-only
        // copy, the second for whatever else isn't writable. The note is made once, here, and
        // refresh doesn't touch it.
        const bool system = m_controller.location() == UpdateInstaller::Location::translocatedOrReadOnly;
        QLabel* note = caption(system ? QStringLiteral("This copy of Verdanth can't replace itself, so updates are "
                                                       "offered as a download, to install by hand or through the "
                                                       "system's package manager.")
                                      : QStringLiteral("Verdanth can't replace itself in its current folder, so "
                                                       "updates are offered as a download."),
            this);
        note->setObjectName(QStringLiteral("locationNote"));
        note->setForegroundRole(QPalette::PlaceholderText);
        form->addRow(note);
    }

    // clicked comes only from the user, while toggled would also fire when refresh calls
    // setChecked and would send the displayed value back to the controller. That matters most for
    // the download switch, which can show off while the stored choice is on.
    connect(m_autoCheck, &QCheckBox::clicked, this, [this](bool on) {
        // A copy of the whole settings with one field changed, so that the last check, the skipped
        // release and the rest go back as they were.
        UpdateSettings settings = m_controller.settings();
        settings.autoCheck = on;
        m_controller.setSettings(settings);
    });
    connect(m_autoDownload, &QCheckBox::clicked, this, [this](bool on) {
        UpdateSettings settings = m_controller.settings();
        settings.autoDownload = on;
        m_controller.setSettings(settings);
    });

    // A plain widget holds both labels so that the form treats them as one field beside a single
    // row title.
    auto* last = new QWidget(this);
    auto* lastColumn = new QVBoxLayout(last);
    lastColumn->setContentsMargins(0, 0, 0, 0);
    lastColumn->setSpacing(2);
    m_lastCheck = new QLabel(last);
    m_lastCheck->setObjectName(QStringLiteral("lastCheck"));
    m_lastCheck->setAlignment(Qt::AlignRight);
    m_lastResult = caption(QString(), last);
    m_lastResult->setObjectName(QStringLiteral("lastResult"));
    m_lastResult->setAlignment(Qt::AlignRight);
    m_lastResult->setForegroundRole(QPalette::PlaceholderText);
    lastColumn->addWidget(m_lastCheck);
    lastColumn->addWidget(m_lastResult);
    form->addRow(QStringLiteral("Last check"), last);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    m_progress = new QProgressBar(this);
    // Equal minimum and maximum make the bar a busy indicator that shows no percentage.
    m_progress->setRange(0, 0);
    m_progress->setMaximumWidth(60);
    m_progress->setMaximumHeight(10);
    m_progress->setTextVisible(false);
    m_status = caption(QString(), this);
    m_status->setObjectName(QStringLiteral("status"));
    // Undoes the wrapping that caption turns on, which keeps the status on one line beside the
    // button.
    m_status->setWordWrap(false);
    m_status->setForegroundRole(QPalette::PlaceholderText);
    m_checkNow = new QPushButton(QStringLiteral("Check Now"), this);
    m_checkNow->setObjectName(QStringLiteral("checkForUpdatesNow"));
    connect(m_checkNow, &QPushButton::clicked, this, [this] { m_controller.check(true); });
    actions->addWidget(m_progress);
    actions->addWidget(m_status);
    actions->addWidget(m_checkNow);
    form->addRow(actions);

    // Connected before the load below, so a change announced during loading already reaches
    // refresh.
    connect(&m_controller, &UpdateController::settingsChanged, this, &UpdateSettingsSection::refresh);
    connect(&m_controller, &UpdateController::phaseChanged, this, &UpdateSettingsSection::refresh);
    m_controller.loadSettingsIfNeeded();
    // Fills the widgets even when loading announces nothing, for instance because the settings
    // were loaded earlier.
    refresh();
}

bool UpdateSettingsSection::canReplaceItself() const
{
    return m_controller.location() == UpdateInstaller::Location::writable;
}

void UpdateSettingsSection::showEvent(QShowEvent* event)
{
    // Asked again whenever the section is shown; new values reach the widgets through
    // settingsChanged, as there is no refresh here.
    m_controller.loadSettingsIfNeeded();
    QGroupBox::showEvent(event);
}

void UpdateSettingsSection::refresh()
{
    const UpdateSettings& settings = m_controller.settings();
    const bool canReplace = canReplaceItself();
    m_autoCheck->setChecked(settings.autoCheck);
    // Shows off where this copy can't replace itself, whatever is stored. With automatic checks
    // off in a writable copy, the switch keeps showing the stored choice but can't be changed.
    m_autoDownload->setChecked(canReplace && settings.autoDownload);
    m_autoDownload->setEnabled(canReplace && settings.autoCheck);
    m_lastCheck->setText(
        settings.lastCheck ? formatLastCheck(*settings.lastCheck, QLocale()) : QStringLiteral("Never"));
    m_lastResult->setText(settings.lastResult.value_or(QString()));
    // Hidden without a result, so that no empty line stays under the date.
    m_lastResult->setVisible(settings.lastResult.has_value());

    const UpdateController::Phase& phase = m_controller.phase();
    // Stays empty for phases not named below. Whether the label and the bar appear at all is
    // decided by isBusy alone.
    QString status;
    if (phase.kind == UpdateController::Phase::Kind::checking)
        status = QStringLiteral("Checking…");
    else if (phase.kind == UpdateController::Phase::Kind::downloading)
        status = QStringLiteral("Downloading %1…").arg(phase.release.version);
    else if (phase.kind == UpdateController::Phase::Kind::installing)
        status = QStringLiteral("Installing…");
    m_status->setText(status);
    m_progress->setVisible(phase.isBusy());
    m_status->setVisible(phase.isBusy());
    // Blocks another manual check while one phase of work is running; the next phaseChanged brings
    // the button back.
    m_checkNow->setEnabled(!phase.isBusy());
}

/*
 * Shows the state of an update as a bar with a message and buttons, and carries the clicks back to
 * the UpdateController. The controller's three change signals all lead to rebuild, which asks
 * choose for the bar to show, replaces the buttons and then announces barChanged. Button actions
 * mostly just call the controller, whose signals bring the banner up to date again. Restarting
 * takes a longer path, through a confirmation when work is in progress, then the install, then the
 * request to quit.
 */
#include "Features/Updates/UpdateBanner.h"

#include "Features/Reader/ReaderView.h"
#include "Features/Updates/ReleaseNotesView.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

namespace {

// One handler shared by all banners, created on first use. While it is empty, restartNow shows the
// real dialog.
std::function<bool(const QString&)>& confirmationHandler()
{
    static std::function<bool(const QString&)> handler;
    return handler;
}

} // namespace

// The order of the checks is the priority. A failure shows even when the banner was dismissed,
// while dismissal hides both offers: dismissed with a ready update gives none, and adding a
// failure gives failure. Other phases show nothing.
UpdateBanner::Bar UpdateBanner::choose(
    const std::optional<QString>& installFailure, bool dismissed, const UpdateController::Phase& phase)
{
    if (installFailure)
        return Bar::failure;
    if (dismissed)
        return Bar::none;
    if (phase.kind == UpdateController::Phase::Kind::ready)
        return Bar::ready;
    if (phase.kind == UpdateController::Phase::Kind::available)
        return Bar::available;
    return Bar::none;
}

UpdateBanner::UpdateBanner(UpdateController& controller, ReaderSettingsStore* readerSettings, QWidget* parent)
    : QFrame(parent)
    , m_controller(controller)
    , m_readerSettings(readerSettings)
{
    setObjectName(QStringLiteral("updateBanner"));
    setAttribute(Qt::WA_StyledBackground);
    // The selector matches this object's name, so the labels and buttons inside do not get the
    // border and rounded corners.
    setStyleSheet(QStringLiteral("#updateBanner { background: palette(window); border-radius: 10px;"
                                 " border: 1px solid rgba(128, 128, 128, 64); }"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0, 0, 0, 80));
    setGraphicsEffect(shadow);

    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(12, 7, 12, 7);
    m_row->setSpacing(10);
    m_icon = new QLabel(this);
    m_row->addWidget(m_icon);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    QFont medium = m_message->font();
    medium.setWeight(QFont::Medium);
    m_message->setFont(medium);
    // The stretch gives the message the spare width and keeps the buttons, which are appended
    // after it, at the right.
    m_row->addWidget(m_message, 1);
    m_row->addSpacing(8);

    connect(&m_controller, &UpdateController::phaseChanged, this, &UpdateBanner::rebuild);
    connect(&m_controller, &UpdateController::installFailureChanged, this, &UpdateBanner::rebuild);
    connect(&m_controller, &UpdateController::bannerDismissedChanged, this, &UpdateBanner::rebuild);
    // The signals report only later changes, so the current state is built here.
    rebuild();
}

// The label keeps its old text when the bar is hidden, so the bar is checked first.
QString UpdateBanner::message() const
{
    return m_bar == Bar::none ? QString() : m_message->text();
}

int UpdateBanner::heightForWidth(int width) const
{
    if (m_bar == Bar::none)
        return 0;
    // The wrapped message needs more height as the width shrinks, but the size hint is the
    // minimum: a hint of 40 with a layout height of 58 gives 58, with 34 it gives 40.
    return std::max(sizeHint().height(), layout()->heightForWidth(width));
}

QPushButton* UpdateBanner::addButton(const QString& text, const QString& name, std::function<void()> action)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    // Inside a dialog a push button would otherwise become a candidate for the Enter key; only
    // Restart Now is made the default.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, std::move(action));
    m_row->addWidget(button);
    // Recorded so that the next rebuild can delete it; the icon and message labels are reused
    // instead.
    m_controls << button;
    return button;
}

void UpdateBanner::rebuild()
{
    qDeleteAll(m_controls);
    m_controls.clear();
    const UpdateController::Phase& phase = m_controller.phase();
    m_bar = choose(m_controller.installFailure(), m_controller.bannerDismissed(), phase);
    const std::optional<LinuxRelease> release = phase.currentRelease();
    const UpdateInstaller::Location location = m_controller.location();
    // Adds the button only when there are notes to read. Being called within each case, it lands
    // before the other buttons of that bar.
    const auto notesButton = [&] {
        if (!release || release->notes.isEmpty())
            return;
        QPushButton* notes
            = addButton(QStringLiteral("Release Notes…"), QStringLiteral("releaseNotes"), [this] { showNotes(); });
        notes->setFlat(true);
        notes->setCursor(Qt::PointingHandCursor);
        notes->setStyleSheet(QStringLiteral("color: palette(link); border: none;"));
    };
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize);
    switch (m_bar) {
    case Bar::none:
        break;
    case Bar::failure:
        m_icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize));
        // The failure can be dereferenced because choose returns this bar only when there is one.
        m_message->setText(QStringLiteral("The update couldn't be installed. %1").arg(*m_controller.installFailure()));
        addButton(QStringLiteral("Show Log"), QStringLiteral("showLog"), [this] { m_controller.showUpdateLog(); });
        // With the failure cleared, choose can fall through to an offer that it was covering.
        addButton(QStringLiteral("Dismiss"), QStringLiteral("dismiss"),
            [this] { m_controller.setInstallFailure(std::nullopt); });
        break;
    case Bar::ready:
        m_icon->setPixmap(style()->standardIcon(QStyle::SP_ArrowDown).pixmap(iconSize));
        m_message->setText(QStringLiteral("Verdanth %1 is ready").arg(release->version));
        notesButton();
        // Only a writable location can be updated in place; elsewhere the user is shown the
        // download instead.
        if (location == UpdateInstaller::Location::writable) {
            QPushButton* restart
                = addButton(QStringLiteral("Restart Now"), QStringLiteral("restartNow"), [this] { restartNow(); });
            restart->setDefault(true);
            addButton(QStringLiteral("Later"), QStringLiteral("later"), [this] { m_controller.later(); });
        } else {
            QPushButton* download = addButton(QStringLiteral("Download %1").arg(release->version),
                QStringLiteral("revealDownload"), [this] { m_controller.revealDownload(); });
            download->setToolTip(QStringLiteral("Verdanth can't replace itself in this folder. The verified download "
                                                "is shown in the file manager: replace the folder by hand, or ask an "
                                                "administrator."));
        }
        addButton(
            QStringLiteral("Skip This Version"), QStringLiteral("skip"), [this] { m_controller.skipThisVersion(); });
        break;
    case Bar::available:
        m_icon->setPixmap(style()->standardIcon(QStyle::SP_ArrowDown).pixmap(iconSize));
        m_message->setText(QStringLiteral("Verdanth %1 is available").arg(release->version));
        notesButton();
        {
            QPushButton* download = addButton(
                QStringLiteral("Download"), QStringLiteral("download"), [this] { m_controller.downloadAvailable(); });
            if (location != UpdateInstaller::Location::writable)
                download->setToolTip(QStringLiteral("Verdanth can't replace itself here. The release is downloaded and "
                                                    "verified, then shown in the file manager: install it by hand or "
                                                    "through the system's package manager."));
        }
        addButton(
            QStringLiteral("Skip This Version"), QStringLiteral("skip"), [this] { m_controller.skipThisVersion(); });
        // Sets the dismissed flag directly, whereas Later on a ready update goes through the
        // controller's later().
        addButton(QStringLiteral("Later"), QStringLiteral("later"), [this] { m_controller.setBannerDismissed(true); });
        break;
    }
    // An open notes sheet is closed along with the bar it was opened from.
    if (m_bar == Bar::none && m_notes)
        m_notes->reject();
    setVisible(m_bar != Bar::none);
    // Sent after the visibility is set, so listeners see the new state. It is sent on every
    // rebuild, even when the same bar stays.
    Q_EMIT barChanged();
}

void UpdateBanner::restartNow()
{
    if (const std::optional<QString> reason = m_controller.busyReason()) {
        // The reason has to be a full sentence, since another one is joined to it.
        const QString message = *reason + QStringLiteral(" Restarting stops it.");
        bool confirmed = false;
        if (confirmationHandler()) {
            confirmed = confirmationHandler()(message);
        } else {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Restart now?"), QStringLiteral("Restart now?"),
                QMessageBox::NoButton, window());
            box.setInformativeText(message);
            QPushButton* restart = box.addButton(QStringLiteral("Restart Now"), QMessageBox::DestructiveRole);
            QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
            // Cancel answers both Enter and Escape, so stopping the work takes a deliberate click
            // on Restart Now.
            box.setDefaultButton(cancel);
            box.setEscapeButton(cancel);
            box.exec();
            confirmed = box.clickedButton() == restart;
        }
        if (!confirmed)
            return;
    }
    install();
}

void UpdateBanner::install()
{
    // The app is asked to quit only if the install call reports success; otherwise it keeps
    // running.
    if (m_controller.install(true))
        m_controller.requestTerminate();
}

void UpdateBanner::showNotes()
{
    // A second click while the sheet is open does nothing.
    if (m_notes)
        return;
    // The sheet gets the release current at the moment of the click and is not rendered again when
    // the phase changes.
    m_notes = new ReleaseNotesView(
        m_controller.phase().currentRelease(), m_readerSettings, ReaderView::systemColorScheme(), window());
    m_notes->setAttribute(Qt::WA_DeleteOnClose);
    m_notes->setWindowModality(Qt::WindowModal);
    m_notes->open();
}

void UpdateBanner::setConfirmationHandlerForTesting(std::function<bool(const QString& message)> handler)
{
    confirmationHandler() = std::move(handler);
}

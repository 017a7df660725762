/*
 * Builds the whole sheet in its constructor, from top to bottom: a headline with the version, the
 * viewer and the Done button, then renders the notes once.
 */
#include "Features/Updates/ReleaseNotesView.h"

#include "Features/WebRenderer/ViewerController.h"

#include <QLabel>
#include <QVBoxLayout>

ReleaseNotesView::ReleaseNotesView(
    const std::optional<LinuxRelease>& release, ReaderSettingsStore* settings, ColorScheme colorScheme, QWidget* parent)
    : DocumentSheet(QStringLiteral("releaseNotes"), QStringLiteral("Release Notes"), parent)
{
    setFixedSize(kSize);
    // Version "1.4.0" gives "Verdanth 1.4.0"; without a release the headline stays empty.
    m_title = release ? QStringLiteral("Verdanth %1").arg(release->version) : QString();
    auto* title = new QLabel(m_title, this);
    title->setObjectName(QStringLiteral("title"));
    QFont headline = title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.15);
    title->setFont(headline);
    body()->addWidget(title);
    ViewerController* viewer = addViewer(settings, colorScheme, 280);
    addDoneButton();
    // A missing release is rendered as empty text, with the placeholder passed along for that
    // case.
    viewer->renderMarkdown(release ? release->notes : QString(), std::nullopt, QString::fromUtf8(kPlaceholder));
}

QString ReleaseNotesView::title() const
{
    return m_title;
}

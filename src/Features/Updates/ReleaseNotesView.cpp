#include "Features/Updates/ReleaseNotesView.h"

#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/WebRenderer/MarkdownViewerView.h"
#include "Features/WebRenderer/ViewerController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ReleaseNotesView::ReleaseNotesView(
    const std::optional<LinuxRelease>& release, ReaderSettingsStore* settings, ColorScheme colorScheme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("releaseNotes"));
    setWindowTitle(QStringLiteral("Release Notes"));
    setFixedSize(kSize);
    m_theme = settings ? settings->settings().theme(colorScheme) : ReaderSettings().theme(colorScheme);
    m_viewer = new ViewerController(this);
    m_title = release ? QStringLiteral("Verdanth %1").arg(release->version) : QString();

    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    auto* title = new QLabel(m_title, this);
    title->setObjectName(QStringLiteral("title"));
    QFont headline = title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.15);
    title->setFont(headline);
    column->addWidget(title);
    auto* document = new MarkdownViewerView(m_viewer, this);
    document->setObjectName(QStringLiteral("document"));
    document->setMinimumHeight(280);
    column->addWidget(document, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    column->addLayout(buttons);

    m_viewer->setup(ReaderAppearance::rawValue(m_theme), false);
    m_viewer->renderMarkdown(release ? release->notes : QString(), std::nullopt, QString::fromUtf8(kPlaceholder));
}

QString ReleaseNotesView::title() const
{
    return m_title;
}

/*
 * Builds a dialog as one column: the constructor makes the layout, addViewer() adds a Markdown
 * view that takes the spare height, and addDoneButton() appends the closing row. Rows stand in the
 * order of the calls, so a subclass adds its own content before the button.
 */
#include "Features/WebRenderer/DocumentSheet.h"

#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/WebRenderer/MarkdownViewerView.h"
#include "Features/WebRenderer/ViewerController.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

DocumentSheet::DocumentSheet(const QString& objectName, const QString& title, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(objectName);
    setWindowTitle(title);
    m_body = new QVBoxLayout(this);
    m_body->setSpacing(8);
}

ViewerController* DocumentSheet::addViewer(ReaderSettingsStore* settings, ColorScheme colorScheme, int minimumHeight)
{
    // Without a store the defaults of ReaderSettings decide the theme.
    m_theme = settings ? settings->settings().theme(colorScheme) : ReaderSettings().theme(colorScheme);
    m_viewer = new ViewerController(this);
    auto* document = new MarkdownViewerView(m_viewer, this);
    document->setObjectName(QStringLiteral("document"));
    document->setMinimumHeight(minimumHeight);
    m_body->addWidget(document, 1);
    // The page is still loading here, so the set-up waits in the controller and runs before a
    // render requested through the returned pointer.
    m_viewer->setup(ReaderAppearance::rawValue(m_theme), false);
    return m_viewer;
}

void DocumentSheet::addDoneButton()
{
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    m_body->addLayout(buttons);
}

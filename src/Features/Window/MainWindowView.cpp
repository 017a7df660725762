#include "Features/Window/MainWindowView.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Support/LaunchTrace.h"
#include "Features/Environment/AppEnvironment.h"
#include "Features/Library/ImportCenter.h"
#include "Features/Window/WindowState.h"

#include <QLabel>
#include <QVBoxLayout>

MainWindowView::MainWindowView(std::shared_ptr<AppDatabase> database, AppEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , m_database(std::move(database))
    , m_environment(environment)
{
    auto* title = new QLabel(QStringLiteral("Verdanth"), this);
    title->setObjectName(QStringLiteral("title"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 2);
    font.setBold(true);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    m_versions = new QLabel(this);
    m_versions->setObjectName(QStringLiteral("versions"));
    m_versions->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(title);
    layout->addWidget(m_versions);
    layout->addStretch();

    if (ImportCenter* center = m_environment.importCenter())
        connect(center, &ImportCenter::libraryRevisionChanged, this, &MainWindowView::refresh);
    refresh();
}

void MainWindowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_windowState)
        return;
    m_windowState = new WindowState(this);
    Main::mark(QStringLiteral("window appeared"));
}

void MainWindowView::refresh()
{
    auto count = m_database->writer().read(
        [](SqliteConnection& c) { return c.scalar(QStringLiteral("SELECT COUNT(*) FROM version")); });
    if (!count) {
        m_versions->clear();
        return;
    }
    m_versions->setText(*count == 0 ? QStringLiteral("No versions installed")
            : *count == 1           ? QStringLiteral("1 version installed")
                                    : QStringLiteral("%1 versions installed").arg(*count));
}

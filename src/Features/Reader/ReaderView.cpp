#include "Features/Reader/ReaderView.h"

#include "Features/Environment/DesktopColorScheme.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/Reader/ReaderWebPage.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QVBoxLayout>
#include <QWebEngineView>

ReaderView::ReaderView(ReaderController* controller, ReaderSettingsStore* settingsStore, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_settingsStore(settingsStore)
    , m_colorScheme(systemColorScheme())
{
    setObjectName(QStringLiteral("reader"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (auto* web = qobject_cast<ReaderWebPage*>(controller->page())) {
        m_pageView = web->view();
        // Files dropped on the page go to the window, which imports them.
        m_pageView->setAcceptDrops(false);
        layout->addWidget(m_pageView);
        // The keys given to the reading area go to the page, the element named for the text.
        setFocusProxy(m_pageView);
    }
    setBackground(controller->pageBackground());
    connect(controller, &ReaderController::pageBackgroundChanged, this, &ReaderView::setBackground);
    if (m_settingsStore) {
        connect(m_settingsStore, &ReaderSettingsStore::settingsChanged, this, [this] {
            if (m_shown)
                m_controller->applySettings(m_colorScheme);
        });
    }
}

ReaderView::~ReaderView()
{
    // The page's view belongs to the page, which outlives this view.
    if (m_pageView) {
        setFocusProxy(nullptr);
        m_pageView->setParent(nullptr);
    }
}

ColorScheme ReaderView::systemColorScheme()
{
    return DesktopColorScheme::current();
}

QColor ReaderView::background() const
{
    return palette().color(QPalette::Window);
}

void ReaderView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyFirstSettings();
}

void ReaderView::applyFirstSettings()
{
    if (m_shown)
        return;
    m_shown = true;
    m_colorScheme = systemColorScheme();
    m_controller->applySettings(m_colorScheme);
}

void ReaderView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new application palette reaches this view as its own palette changing.
    if (event->type() == QEvent::PaletteChange)
        followColorScheme();
}

bool ReaderView::event(QEvent* event)
{
    // Sent without a palette change when the desktop's preference alone moved.
    if (event->type() == QEvent::ApplicationPaletteChange)
        followColorScheme();
    return QWidget::event(event);
}

void ReaderView::followColorScheme()
{
    const ColorScheme scheme = systemColorScheme();
    if (scheme == m_colorScheme)
        return;
    m_colorScheme = scheme;
    if (m_shown)
        m_controller->applySettings(m_colorScheme);
}

void ReaderView::setBackground(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
    if (auto* web = qobject_cast<ReaderWebPage*>(m_controller->page()))
        web->setUnderPageColor(color);
}

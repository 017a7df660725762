/*
 * Joins a bridged web page to a view, passes the page's messages and resets on as this object's
 * own signals, and runs scripts in it. Construction order matters: signals and view are connected
 * before loading starts.
 */
#include "Features/Reader/ReaderWebPage.h"

#include "Core/WebRenderer/WebBridge.h"
#include "Features/WebRenderer/AppWebView.h"
#include "Features/WebRenderer/BridgedWebPage.h"
#include "Features/WebRenderer/WebProfile.h"

#include <QDir>
#include <QPalette>
#include <QWebEngineView>

ReaderWebPage::ReaderWebPage(QWebEngineProfile* profile, QObject* parent)
    : ReaderPage(parent)
{
    const QString web = WebBridge::webDirectory();
    BridgedWebPage::Options options;
    options.handlerName = QStringLiteral("reader");
    options.pageFile = QDir(web).filePath(QStringLiteral("reader.html"));
    // Chapter HTML arrives inside the payload; the page reads nothing but its own folder.
    options.readableFolders = { web };
    m_page = new BridgedWebPage(profile ? profile : WebProfile::shared(), options, this);
    connect(m_page, &BridgedWebPage::messageReceived, this, &ReaderPage::messageReceived);
    connect(m_page, &BridgedWebPage::pageReset, this, &ReaderPage::pageReset);

    m_view = new AppWebView();
    m_view->setAccessibleName(QStringLiteral("Scripture text"));
    m_view->setPage(m_page);
    m_view->setAutoFillBackground(true);
    m_page->start();
}

ReaderWebPage::~ReaderWebPage()
{
    // The view is made without a parent, but a layout may give it one that deletes it first; the
    // QPointer is then null and the delete does nothing. Otherwise the view goes before its page,
    // which is deleted later as this object's child.
    delete m_view.data();
}

void ReaderWebPage::evaluate(const QString& script, Callback callback)
{
    // The result arrives after this call has returned, so the lambda owns the callback.
    if (callback)
        m_page->runJavaScript(script, [callback = std::move(callback)](const QVariant& result) { callback(result); });
    else
        m_page->runJavaScript(script);
}

void ReaderWebPage::setUnderPageColor(const QColor& color)
{
    if (!m_view)
        return;
    // Starting from the current palette keeps its other roles.
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, color);
    palette.setColor(QPalette::Base, color);
    m_view->setPalette(palette);
}

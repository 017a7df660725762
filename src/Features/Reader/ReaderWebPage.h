#pragma once

#include "Features/Reader/ReaderPage.h"

#include <QColor>
#include <QPointer>

class BridgedWebPage;
class QWebEngineProfile;
#include <QWebEngineView>

// The reader page in the web engine: reader.html in its own view, loading as soon as this object is made.
// Messages are those posted to window.webkit.messageHandlers.reader by the page at its own address; after a
// reload or a render-process crash the page loads again and pageReset() is emitted. Main thread only.
class ReaderWebPage : public ReaderPage
{
    Q_OBJECT
public:
    // profile defaults to the shared one.
    explicit ReaderWebPage(QWebEngineProfile* profile = nullptr, QObject* parent = nullptr);
    ~ReaderWebPage() override;

    void evaluate(const QString& script, Callback callback = {}) override;

    // The view for the reader view to embed; it may be put into a layout (this object still deletes it).
    QWebEngineView* view() const { return m_view; }
    BridgedWebPage* page() const { return m_page; }
    // The colour the view shows where the page paints nothing (the theme's background).
    void setUnderPageColor(const QColor& color);

private:
    QPointer<QWebEngineView> m_view;
    BridgedWebPage* m_page = nullptr;
};

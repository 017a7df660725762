#pragma once

#include <QWebEngineView>

class QMenu;

// The web view of every page the application shows. Its pages are documents, not web sites: a right-click on
// selected text offers Copy and elsewhere nothing, never the browser's Back, Reload, Save or View Source. Inside a
// sheet, Escape closes the sheet and Return presses its default button, keys the page would otherwise keep.
class AppWebView : public QWebEngineView
{
    Q_OBJECT
public:
    explicit AppWebView(QWidget* parent = nullptr);

    // The menu a right-click opens now, owned by the caller; none where nothing is selected.
    QMenu* createContextMenu();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QAction* m_escape = nullptr;
    QAction* m_confirm = nullptr;
};

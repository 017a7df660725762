#pragma once

#include <QFrame>
#include <QList>
#include <QPointer>

class ImportCenter;
class ImportProgressRow;
class QVBoxLayout;

// The floating card, accessible as "Imports", that lists the import center's visible jobs: a state symbol,
// the name, a bar while the job runs, its message, and Cancel, or Retry and Dismiss. It keeps no state of its
// own: every change of the center's jobs redraws it, so every window shows the same jobs. Without visible
// jobs it is hidden and draws nothing. The host lays it over its content at the bottom edge.
class ImportProgressView : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kMaximumWidth = 380;
    // The shadow's room around the card, inside the widget.
    static constexpr int kShadowMargin = 8;

    explicit ImportProgressView(ImportCenter* center, QWidget* parent = nullptr);

    // The card's size at the width given, at most kMaximumWidth plus the shadow's room.
    QSize sizeForWidth(int availableWidth) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<ImportCenter> m_center;
    QVBoxLayout* m_rows = nullptr;
    QList<ImportProgressRow*> m_rowWidgets;
};

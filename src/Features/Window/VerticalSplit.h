#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class SplitDivider;

// Two widgets one above the other with a draggable divider between them; the top one's share of the height
// is kept in a user preference under the caller's key, shared by every split made with that key.
class VerticalSplit : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kDividerHeight = 7;
    static constexpr const char* kAccessibleName = "Resize answers and question";
    // Assistive adjustments move by one step and stay within the two bounds.
    static constexpr double kStep = 0.05;
    static constexpr double kMinimumStep = 0.1;
    static constexpr double kMaximumStep = 0.9;

    // The height left for the two views in a split of the given height.
    static double availableHeight(double height);
    // The top view's height: fraction × available, brought between min(minTop, available) and
    // max(minTop, available − minBottom); the upper bound wins when the two cross.
    static double clampTop(double proposed, double available, double minTop, double minBottom);
    static double topHeight(double fraction, double available, double minTop, double minBottom);
    // "<n> percent", n truncated toward zero.
    static QString accessibleValue(double fraction);

    VerticalSplit(QString key, double defaultFraction, double minTop, double minBottom, QWidget* top, QWidget* bottom,
        QWidget* parent = nullptr);

    double fraction() const;
    void setFraction(double fraction);
    // A drag of the divider by dy points from where it started (downwards positive); end with endDrag().
    void dragBy(double dy);
    void endDrag();
    // Assistive adjustments: one step within the bounds.
    void increment();
    void decrement();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();

    QString m_key;
    double m_default;
    double m_minTop;
    double m_minBottom;
    QWidget* m_top;
    QWidget* m_bottom;
    SplitDivider* m_divider;
    std::optional<double> m_dragStartFraction;
    double m_pressY = 0;
};

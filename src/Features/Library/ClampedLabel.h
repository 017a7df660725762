#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

// Plain text drawn on at most a given number of lines, wrapped at words and cut with "…" on the last line
// when it does not fit. Text from files, servers and errors is never taken for markup here.
class ClampedLabel : public QWidget
{
    Q_OBJECT
public:
    ClampedLabel(int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    // The lines drawn at the current width.
    QStringList shownLines() const { return linesFor(width()); }
    void setColor(const std::optional<QColor>& colour);
    void setAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStringList linesFor(int width) const;

    int m_maxLines;
    QString m_text;
    std::optional<QColor> m_colour;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

#pragma once

#include <QList>
#include <QObject>
#include <QString>

struct AskSeed;

// The Ask AI model of one window. For now it holds only the extra context that the next question will carry;
// the conversation itself comes with the Ask panel. Main thread only.
class AskModel : public QObject
{
    Q_OBJECT
public:
    struct ContextItem
    {
        QString id; // an upper-case UUID
        QString kind; // "passage" for a selection
        QString label;
        QString content; // Markdown
        bool operator==(const ContextItem&) const = default;
    };

    explicit AskModel(QObject* parent = nullptr);

    const QList<ContextItem>& extraContext() const { return m_extraContext; }
    // Adds the selection as a passage item: "Selection: <label>", its text quoted under a heading.
    void takeSeed(const AskSeed& seed);

Q_SIGNALS:
    void extraContextChanged();

private:
    QList<ContextItem> m_extraContext;
};

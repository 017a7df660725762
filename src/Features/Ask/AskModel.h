#pragma once

#include "Core/ClaudeBridge/AskContextItem.h"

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
    explicit AskModel(QObject* parent = nullptr);

    const QList<AskContextItem>& extraContext() const { return m_extraContext; }
    // Adds the selection as a passage item: "Selection: <label>", its text quoted under a heading.
    void takeSeed(const AskSeed& seed);

Q_SIGNALS:
    void extraContextChanged();

private:
    QList<AskContextItem> m_extraContext;
};

#include "Features/Ask/AskModel.h"

#include "Features/Annotations/InspectorValues.h"

#include <QStringList>

AskModel::AskModel(QObject* parent)
    : QObject(parent)
{
}

void AskModel::takeSeed(const AskSeed& seed)
{
    QStringList quoted;
    for (const QString& line : seed.text.split(QLatin1Char('\n')))
        quoted.append(QStringLiteral("> ") + line);
    AskContextItem item;
    item.id = AskContextItem::newId();
    item.kind = AskContextItem::Kind::passage;
    item.label = QStringLiteral("Selection: ") + seed.label;
    item.content
        = QStringLiteral("# Selected passage: ") + seed.label + QStringLiteral("\n\n") + quoted.join(QLatin1Char('\n'));
    m_extraContext.append(item);
    Q_EMIT extraContextChanged();
}

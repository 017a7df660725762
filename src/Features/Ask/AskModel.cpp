#include "Features/Ask/AskModel.h"

#include "Core/Annotations/AnnotationRecords.h"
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
    m_extraContext.append(
        ContextItem { AnnotationIds::make(), QStringLiteral("passage"), QStringLiteral("Selection: ") + seed.label,
            QStringLiteral("# Selected passage: ") + seed.label + QStringLiteral("\n\n")
                + quoted.join(QLatin1Char('\n')) });
    Q_EMIT extraContextChanged();
}

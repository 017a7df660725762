#include "Features/Controls/SearchField.h"

#include <QAction>
#include <QLineEdit>
#include <QToolButton>

void SearchField::enableClearButton(QLineEdit* field)
{
    field->setClearButtonEnabled(true);
    // The button is the field's own tool button showing its clear action.
    for (QToolButton* button : field->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
        if (button->defaultAction()
            && button->defaultAction()->objectName() == QLatin1String("_q_qlineeditclearaction")) {
            button->setAccessibleName(QStringLiteral("Clear"));
            button->defaultAction()->setToolTip(QStringLiteral("Clear"));
        }
    }
}

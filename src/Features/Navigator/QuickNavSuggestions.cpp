#include "Features/Navigator/QuickNavSuggestions.h"

#include "Features/Navigator/QuickNavModel.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QuickNavSuggestions::QuickNavSuggestions(QuickNavModel* model, QWidget* parent)
    : QFrame(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("quickNavSuggestions"));
    setAccessibleName(QStringLiteral("Reference suggestions"));
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("#quickNavSuggestions { border: 1px solid palette(mid); border-radius: 8px;"
                                 " background: palette(base); }"
                                 "QPushButton { text-align: left; border: none; padding: 6px 10px; }"
                                 "QPushButton[selected=\"true\"] { background: rgba(48, 120, 220, 46); }"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 84));
    setGraphicsEffect(shadow);
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(0, 4, 0, 4);
    m_rows->setSpacing(0);
    connect(m_model, &QuickNavModel::suggestionsChanged, this, &QuickNavSuggestions::rebuild);
    connect(m_model, &QuickNavModel::selectionChanged, this, &QuickNavSuggestions::rebuild);
    rebuild();
}

void QuickNavSuggestions::rebuild()
{
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& suggestions = m_model->suggestions();
    const std::optional<VersionRecord> current = m_model->currentVersion();
    for (int i = 0; i < suggestions.size(); ++i) {
        const ReferenceSuggestion& suggestion = suggestions[i];
        const std::optional<VersionRecord> target = m_model->targetVersion(suggestion);
        QString caption;
        if (!suggestion.inCurrentVersion) {
            caption = !target ? QStringLiteral("Not in any installed version")
                              : QStringLiteral("Not in ") + (current ? current->abbrev : QStringLiteral("this version"))
                    + QStringLiteral(" \u2014 open in ") + target->abbrev;
        } else if (suggestion.hint) {
            caption = *suggestion.hint;
        }
        QString text = suggestion.label();
        if (!caption.isEmpty())
            text += QLatin1Char('\n') + caption;
        if (i == 0)
            text += QStringLiteral("   \u23CE");
        auto* row = new QPushButton(text, this);
        row->setObjectName(QStringLiteral("suggestion%1").arg(i));
        row->setAccessibleName(suggestion.label());
        row->setFlat(true);
        row->setEnabled(target.has_value());
        row->setProperty("selected", i == m_model->selection());
        QFont font = row->font();
        font.setBold(i == m_model->selection());
        row->setFont(font);
        connect(row, &QPushButton::clicked, m_model, [this, i] { m_model->jump(i); });
        m_rows->addWidget(row);
        // Shown now, so the panel's size counts it.
        row->show();
    }
    setVisible(!suggestions.isEmpty());
    m_rows->activate();
    resize(kWidth, sizeHint().height());
}

#include "Features/Ask/AskPanelView.h"

#include "Features/Annotations/AnnotationsController.h"
#include "Features/Ask/AskModel.h"

#include <QLabel>
#include <QVBoxLayout>

AskPanelView::AskPanelView(AskModel* model, AnnotationsController* annotations, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_annotations(annotations)
{
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Ask AI"), this);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    setObjectName(QStringLiteral("askPanelPlace"));
    auto* pending = new QLabel(QStringLiteral("Asking questions is not part of this build yet."), this);
    pending->setObjectName(QStringLiteral("pendingText"));
    pending->setWordWrap(true);
    pending->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(pending);
    m_context = new QLabel(this);
    m_context->setWordWrap(true);
    m_context->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_context);
    layout->addStretch(1);
    connect(annotations, &AnnotationsController::askSeedChanged, this, &AskPanelView::takeSeed);
    connect(model, &AskModel::extraContextChanged, this, &AskPanelView::refresh);
    takeSeed();
    refresh();
}

void AskPanelView::takeSeed()
{
    if (!m_annotations || !m_model || !m_annotations->askSeed())
        return;
    const AskSeed seed = *m_annotations->askSeed();
    m_model->takeSeed(seed);
    m_annotations->setAskSeed(std::nullopt);
}

void AskPanelView::refresh()
{
    QStringList labels;
    if (m_model) {
        for (const AskContextItem& item : m_model->extraContext())
            labels.append(item.label);
    }
    m_context->setText(labels.isEmpty() ? QString() : labels.join(QLatin1Char('\n')));
}

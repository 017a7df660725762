#include "Features/Window/LicensesView.h"

#include "Core/Support/AppLog.h"
#include "Core/WebRenderer/WebBridge.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/WebRenderer/MarkdownViewerView.h"
#include "Features/WebRenderer/ViewerController.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>

std::optional<QString> LicensesView::bundledMarkdown()
{
    return bundledMarkdown(WebBridge::webDirectory());
}

std::optional<QString> LicensesView::bundledMarkdown(const QString& webDirectory)
{
    if (webDirectory.isEmpty())
        return std::nullopt;
    QFile file(QDir(webDirectory).filePath(QStringLiteral("licenses.md")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

LicensesView::LicensesView(ReaderSettingsStore* settings, ColorScheme colorScheme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("licenses"));
    setWindowTitle(QStringLiteral("Licenses"));
    setFixedSize(kSize);
    m_theme = settings ? settings->settings().theme(colorScheme) : ReaderSettings().theme(colorScheme);
    m_viewer = new ViewerController(this);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    auto* document = new MarkdownViewerView(m_viewer, this);
    document->setObjectName(QStringLiteral("document"));
    document->setMinimumHeight(320);
    column->addWidget(document, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    column->addLayout(buttons);

    m_viewer->setup(ReaderAppearance::rawValue(m_theme), false);
    const std::optional<QString> markdown = bundledMarkdown();
    if (!markdown)
        AppLog::error(QStringLiteral("licenses.md is missing from the app bundle"));
    m_viewer->renderMarkdown(markdown.value_or(QString()), std::nullopt, QString::fromUtf8(kPlaceholder));
}

/*
 * Reads licenses.md strictly as UTF-8 and hands it to a viewer inside a sheet of fixed size. Each
 * failure on the way becomes an empty optional, so the constructor has one case to log, and it
 * still builds a complete sheet with an empty text and the placeholder.
 */
#include "Features/Window/LicensesView.h"

#include "Core/Support/AppLog.h"
#include "Core/WebRenderer/WebBridge.h"
#include "Features/WebRenderer/ViewerController.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

std::optional<QString> LicensesView::bundledMarkdown()
{
    return bundledMarkdown(WebBridge::webDirectory());
}

std::optional<QString> LicensesView::bundledMarkdown(const QString& webDirectory)
{
    // An empty path would make QDir mean the current directory, and a licenses.md lying there
    // would be read.
    if (webDirectory.isEmpty())
        return std::nullopt;
    QFile file(QDir(webDirectory).filePath(QStringLiteral("licenses.md")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Stateless makes a multi-byte sequence cut off at the end an error, not bytes held back for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

LicensesView::LicensesView(ReaderSettingsStore* settings, ColorScheme colorScheme, QWidget* parent)
    : DocumentSheet(QStringLiteral("licenses"), QStringLiteral("Licenses"), parent)
{
    setFixedSize(kSize);
    ViewerController* viewer = addViewer(settings, colorScheme, 320);
    addDoneButton();
    const std::optional<QString> markdown = bundledMarkdown();
    if (!markdown)
        AppLog::error(QStringLiteral("licenses.md is missing from the app bundle"));
    viewer->renderMarkdown(markdown.value_or(QString()), std::nullopt, QString::fromUtf8(kPlaceholder));
}

#pragma once

#include "Features/WebRenderer/DocumentSheet.h"

#include <QString>

#include <optional>

class ReaderSettingsStore;

// The sheet showing the licence document licenses.md of the web folder, rendered by the Markdown viewer in
// the reader's theme chosen when the sheet opens. Every opening reads the document again.
class LicensesView : public DocumentSheet
{
    Q_OBJECT
public:
    static constexpr QSize kSize { 720, 600 };
    static constexpr const char* kPlaceholder = "The license document is missing from this copy of Verdanth.";

    // The licence text from the web folder; none when the folder or file is missing, unreadable or not UTF-8.
    static std::optional<QString> bundledMarkdown();
    static std::optional<QString> bundledMarkdown(const QString& webDirectory);

    LicensesView(ReaderSettingsStore* settings, ColorScheme colorScheme, QWidget* parent = nullptr);
};

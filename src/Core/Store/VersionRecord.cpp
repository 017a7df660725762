/*
 * Turns the stored report text into an ImportReport, first as JSON, then as fields; failure at
 * either step gives an absent result.
 */
#include "Core/Store/VersionRecord.h"

#include "Core/Scripture/ImportReport.h"
#include "Core/Support/JsonText.h"

std::optional<ImportReport> VersionRecord::report() const
{
    if (!importReport)
        return std::nullopt;
    auto json = JsonText::decode(importReport->toUtf8());
    if (!json)
        return std::nullopt;
    auto report = ImportReport::fromJson(*json);
    if (!report)
        return std::nullopt;
    return std::move(report).value();
}

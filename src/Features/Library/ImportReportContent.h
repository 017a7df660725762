#pragma once

#include "Core/Store/VersionRecord.h"

#include <QList>
#include <QString>

// The texts of the import report sheet of one version, ready to lay out: the heading, and when the version's
// stored report decodes, the summary grid, the sections of its non-empty lists and the per-book table.
struct ImportReportContent
{
    struct Row
    {
        QString label;
        QString value;
        friend bool operator==(const Row&, const Row&) = default;
    };
    struct Section
    {
        QString title;
        QString body;
        friend bool operator==(const Section&, const Section&) = default;
    };
    struct BookRow
    {
        QString book;
        QString chapters; // "50 / 50"
        QString verses; // "1533 / 1533"
        friend bool operator==(const BookRow&, const BookRow&) = default;
    };

    // "King James Version (KJV)"
    QString heading;
    bool hasReport = false;
    QList<Row> summary;
    QList<Section> sections;
    QList<BookRow> books;

    static ImportReportContent of(const VersionRecord& version);
};

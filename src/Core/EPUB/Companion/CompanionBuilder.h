#pragma once

#include "Core/EPUB/Companion/CompanionSection.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class CompanionParser;

// The section builder of CompanionParser, for one parse: headings open stories, paragraphs and poems fill them,
// short citations attach passages, and finish() widens, merges and hands down the passages.
class CompanionBuilder
{
public:
    explicit CompanionBuilder(const CompanionParser& parser);

    // The text lines of one heading; an empty heading is dropped.
    void heading(const QStringList& lines);
    void citation(const PassageSpan& span);
    void content(const QString& html, const QString& plain);
    // The stories that have text and a passage, numbered from 0.
    QList<CompanionSection> finish();

    // Only ALL-CAPS text changes: "THE SON OF MAN" → "The Son of Man"; "BOOK II—THE KINGS" → "Book II—The Kings".
    static QString titleCase(const QString& text);
    // Joins each span into the first earlier span of its book that it overlaps or touches.
    static QList<PassageSpan> merge(const QList<PassageSpan>& spans);

private:
    struct Citation
    {
        PassageSpan span;
        bool explicitRange = false;
        int section = 0;
    };

    void openSectionIfNeeded();
    void closeSection();

    const CompanionParser& m_parser;
    QList<CompanionSection> m_sections;
    std::optional<CompanionSection> m_current;
    std::vector<Citation> m_citations;
    QList<QStringList> m_pending;
    QString m_part;
    QString m_book;
    QString m_sub;
};

#pragma once

#include "Core/EPUB/Companion/PassageSpan.h"

#include <QList>
#include <QString>

// One story of a companion edition, in the edition's own order.
struct CompanionSection
{
    int idx = 0;
    // The part, book and lower group headings above the story, joined with " · "; may be empty.
    QString groupTitle;
    QString title;
    // Only <p class="p">, <p class="q1"> and <p class="b"></p> elements, concatenated.
    QString html;
    // Paragraphs separated by line feeds.
    QString plainText;
    QList<PassageSpan> spans;

    friend bool operator==(const CompanionSection&, const CompanionSection&) = default;
};

inline size_t qHash(const CompanionSection& section, size_t seed = 0)
{
    return qHashMulti(seed, section.idx, section.groupTitle, section.title, section.html, section.plainText,
        qHashRange(section.spans.begin(), section.spans.end()));
}

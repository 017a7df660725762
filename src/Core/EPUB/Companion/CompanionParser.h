#pragma once

#include "Core/EPUB/Companion/CompanionSection.h"
#include "Core/Support/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class Canon;
class CompanionBuilder;
class EPUBPackage;
class HtmlNode;

// Reads an EPUB of retold Bible stories: cuts the reading order into stories at headings, reads short citations
// such as "Gen. 1-3" as the chapters a story covers, and accepts the book only when it has at least 10 stories
// citing more than 4 books.
class CompanionParser
{
public:
    // Carries no text: the import reports the Bible parser's error instead.
    enum class Failure { notACompanion };

    explicit CompanionParser(const Canon& canon);

    // Stories numbered 0, 1, 2…, each with at least one passage.
    Result<QList<CompanionSection>, Failure> parse(const EPUBPackage& package) const;
    // The stories of HTML documents taken in order, before the acceptance check; none when a document cannot be
    // read whole.
    QList<CompanionSection> sections(const QList<QByteArray>& documents) const;
    // At least 10 stories whose passages name 5 books or more.
    static bool isCompanion(const QList<CompanionSection>& sections);

    // A short citation such as "Gen. 1-3", "(Genesis 12.)", "II. Kings 5" or "St. John 3".
    std::optional<PassageSpan> citation(const QString& text) const;
    // The text lines of an HTML fragment, split at line-break tags.
    static QStringList lines(const QString& fragment);
    // One <p class="q1"> per line of the element, then <p class="b"></p>.
    static QString poemHtml(const HtmlNode& element);

private:
    // As sections(), but nothing at all when a document cannot be read whole, which would lose its stories.
    std::optional<QList<CompanionSection>> readSections(const QList<QByteArray>& documents) const;
    void walk(const HtmlNode& root, CompanionBuilder& builder) const;

    const Canon* m_canon;
};

#pragma once

#include "Core/Canon/Versification.h"
#include "Core/EPUB/BookParser.h"
#include "Core/EPUB/EPUBError.h"
#include "Core/EPUB/EPUBPackage.h"
#include "Core/Scripture/ParsedVersion.h"
#include "Core/Support/Result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

class Canon;

// Turns an opened EPUB package into a parsed Bible version: detects the source layout, divides the package into
// one job per book, reads every job's files in one pass, parses the books in parallel and merges them in job order.
class EPUBParser
{
public:
    using BookJob = BookParser::BookJob;
    // A fraction from 0 to 1 and a short text; called on the thread that called parse(), never concurrently.
    using Progress = std::function<void(double fraction, const QString& text)>;

    // The canon must outlive the parser.
    EPUBParser(const Canon& canon, const Versification& versification);

    // How many jobs of one book are parsed at most: later ones only while the earlier gave no chapters.
    static constexpr int kMaxJobsPerBook = 3;

    // Worker threads for reading and parsing; 0 (the default) uses every core.
    void setThreadCount(int threads) { m_threads = threads; }

    // Fails with noBooksFound, notABible, cancelled (when *cancel becomes true before a book starts), bookTooLarge
    // (a book's documents together past the package's entry limit), documentUnreadable or an error reading the
    // package.
    // Called with each book of the first round that has chapters, in the order of the jobs, as soon as it and the
    // jobs before it are parsed: what the parse expects to return, for a save that starts before it ends (the
    // returned version has the last word). Called from the parse's threads, one call at a time.
    using HandOver = std::function<void(const ParsedBook& book)>;

    Result<ParsedVersion, EPUBError> parse(const EPUBPackage& package, const Progress& progress = {},
        const std::atomic<bool>* cancel = nullptr, const HandOver& handOver = {}) const;

    static SourceProfile detectProfile(const EPUBPackage& package, const Canon& canon);
    // The catalogue layout: one job per spine file named by a book id; other files' names are front or back matter.
    std::pair<QList<BookJob>, QStringList> ebibleJobs(const EPUBPackage& package) const;
    // Other layouts: books found by the titles of the table of contents.
    std::pair<QList<BookJob>, QStringList> tocJobs(const EPUBPackage& package) const;
    // Fails with notABible when no verse was found and too few books have the canon's chapter count.
    static Result<void, EPUBError> checkBibleStructure(const QList<ParsedBook>& books, const Canon& canon);

    static QString profileProgressText(SourceProfile profile);

private:
    int threadCount() const;

    const Canon* m_canon;
    Versification m_versification;
    int m_threads = 0;
};

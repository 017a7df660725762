#pragma once

#include "Core/Canon/Versification.h"
#include "Core/Scripture/ParsedVersion.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Turns the events a segmenter produces while it walks one book (chapter and verse starts, text runs, headings,
// footnotes, blocks, character styles, introduction paragraphs) into the book's chapters: the chapter HTML the
// reader page shows and the plain text of every verse. Text arguments are UTF-8. One builder per book, one thread.
class BookBuilder
{
public:
    BookBuilder(const QString& bookId, const Versification& versification);

    // The most verses any chapter has (Psalm 119); a verse range may span no more.
    static constexpr qint64 kMaxVersesPerChapter = 176;
    // Character styles nested deeper than this still count but add no markup: every paragraph repeats the open
    // styles, so a hostile book nesting hundreds of them would multiply its size by that depth.
    static constexpr size_t kMaxShownStyles = 8;

    void startChapter(qint64 number);
    // A verse marker; with `end` a verse range whose text all goes to its first verse. A range of more than
    // kMaxVersesPerChapter verses keeps its first verse only, with a warning.
    void startVerse(qint64 verse, std::optional<qint64> end = std::nullopt);
    void text(std::string_view text);
    // Text outside verse markup (a paragraph without a verse marker); never part of a verse's text.
    void plainText(std::string_view text);
    void heading(std::string_view text, int level);
    void footnote(std::string_view marker, std::string_view text);
    void introBlock(std::string_view text);
    void beginBlock(std::string_view cls);
    void endBlock();
    void openInline(std::string_view cls);
    void closeInline();

    // The open chapter's native number; absent while no chapter is open.
    std::optional<qint64> chapterNumber() const { return m_chapterNumber; }
    // The open verse's native number (the first of a range); absent when no verse is open.
    std::optional<qint64> currentVerse() const;
    // Chapters finished so far.
    const QList<ParsedChapter>& chapters() const { return m_chapters; }
    // Finishes the open chapter and gives every chapter, each number once: repeated chapter numbers are merged.
    QList<ParsedChapter> finish();
    // What finish() had to repair, such as a chapter number met twice.
    const QStringList& warnings() const { return m_warnings; }

    // & < > " as entities; everything else, the apostrophe included, unchanged.
    static QString escape(const QString& text);
    // Runs of white space made one blank, leading and trailing white space dropped.
    static QString collapse(const QString& text);

private:
    struct Verse
    {
        VerseRef ref;
        std::string refText;
        qint64 nativeChapter = 0;
        qint64 nativeVerse = 0;
        std::string text;
    };
    struct Current
    {
        size_t verseIndex = 0;
        std::string refText;
        qint64 nativeChapter = 0;
        qint64 nativeVerse = 0;
        std::optional<qint64> end;
    };

    void finishChapter();
    VerseRef canonical(qint64 chapter, qint64 verse) const;
    std::string refText(const VerseRef& ref) const;
    // Index of the verse registered under ref in the open chapter, registering it when new.
    size_t registerVerse(const VerseRef& ref, qint64 chapter, qint64 verse, bool* added = nullptr);
    void mergeRepeatedChapters();

    QString m_bookId;
    std::string m_bookIdUtf8;
    Versification m_versification;
    bool m_identity = true;

    QList<ParsedChapter> m_chapters;
    std::string m_html;
    std::optional<qint64> m_chapterNumber;
    std::vector<Verse> m_verses;
    std::unordered_map<VerseRef, size_t> m_verseIndex;
    std::optional<Current> m_current;
    bool m_blockOpen = false;
    bool m_blockHasContent = false;
    size_t shownStyleCount() const;

    std::vector<std::string> m_inlineStack;
    std::string m_intro;
    bool m_pendingSpace = false;
    bool m_blockBreak = false;
    std::string m_blockTag = "p";
    bool m_wroteVerseMarker = false;
    QStringList m_warnings;
    // Reused for every text run, so the runs cost no allocation of their own.
    std::string m_collapsed;
    std::string m_clean;
};

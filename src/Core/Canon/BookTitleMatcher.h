#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class Canon;

// Turns a table-of-contents title ("The First Book of Moses, called Genesis") into one canon book id.
// Never guesses: a name that stands for several books gives nothing. Holds the canon by reference, so
// the canon must outlive the matcher (Canon::shared() always does).
class BookTitleMatcher
{
public:
    // With douay set, the canon's Douay names ("4 Kings" → 2KI) are looked up first.
    BookTitleMatcher(const Canon& canon, bool douay);

    std::optional<QString> match(const QString& title) const;

    const Canon& canon() const { return *m_canon; }
    bool douay() const { return m_douay; }
    // Words that never make a match by themselves.
    static const QSet<QString>& stopWords();

private:
    std::optional<QString> exact(const QString& text) const;
    bool isStrong(const QString& phrase) const;
    static QStringList tokenize(const QString& text);

    const Canon* m_canon;
    bool m_douay;
    QSet<QString> m_bookNameKeys;
};

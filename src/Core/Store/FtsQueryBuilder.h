#pragma once

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

// Translates the query language users type into an FTS5 MATCH expression. Every term reaches FTS5 quoted and
// holds only letters, numbers and single spaces, so user text can form no FTS5 syntax beyond AND, OR, NOT and
// parentheses. Used through SearchRepository::ftsQuery.
class FtsQueryBuilder
{
public:
    static std::optional<QString> translate(const QString& text, bool wholeWord);

private:
    enum class PartType { Term, Open, Close, StrayClose, Operator };
    struct Part
    {
        PartType type;
        QString text;
    };

    explicit FtsQueryBuilder(bool wholeWord);
    void read(const QString& text);
    void readPhrase(const QStringList& characters, qsizetype& index);
    void readWord(const QString& word);
    void openGroup();
    void closeGroup();
    void appendTerm(const QString& term);
    void appendNegatedTerm(const QString& term);
    void resolvePending();
    void finish();
    void dropRepeats();
    QString join() const;

    bool lastIsOperandEnd() const;
    bool lastIsOperator() const;
    const Part* lastNonStray() const;
    static std::vector<Part> withoutRepeats(const std::vector<Part>& parts, size_t& index);
    // How often each term occurs, by termKey.
    static QHash<QString, int> termCounts(const std::vector<Part>& parts);
    // A term as FTS5 compares it.
    static QString termKey(const QString& term);

    // FTS5's parser overflows its stack at about 33 nested groups; parentheses deeper than this are read as absent.
    static constexpr int kMaxGroupDepth = 16;

    QString m_suffix;
    std::vector<Part> m_parts;
    bool m_negate = false;
    int m_depth = 0;
    // Opening parentheses ignored beyond kMaxGroupDepth, whose closing partners are ignored too.
    int m_flattened = 0;
    // Negated terms met before any operand at their depth; they attach after the next operand there, so a
    // leading "-law grace" excludes law instead of searching for it.
    std::vector<std::vector<QString>> m_pending { 1 };
};

#include "Core/Store/FtsQueryBuilder.h"

#include "Core/Store/TextCharacters.h"

#include <QHash>
#include <QSet>

namespace {

const QString kQuote = QStringLiteral("\"");
const QString kOpen = QStringLiteral("(");
const QString kClose = QStringLiteral(")");
const QString kStar = QStringLiteral("*");
const QString kNot = QStringLiteral("NOT");
const QString kAnd = QStringLiteral("AND");

// The tokenizer splits words at every character that is neither a letter nor a number, so such a character
// separates words here too: "don't" becomes the phrase "don t", which FTS5 can match.
QStringList wordsOf(const QStringList& characters)
{
    QStringList words;
    QString current;
    for (const QString& character : characters) {
        if (TextCharacters::isLetterOrNumber(character)) {
            current += character;
        } else if (!current.isEmpty()) {
            words << current;
            current.clear();
        }
    }
    if (!current.isEmpty())
        words << current;
    return words;
}

} // namespace

FtsQueryBuilder::FtsQueryBuilder(bool wholeWord)
    : m_suffix(wholeWord ? QString() : kStar)
{
}

std::optional<QString> FtsQueryBuilder::translate(const QString& text, bool wholeWord)
{
    FtsQueryBuilder builder(wholeWord);
    builder.read(text);
    builder.finish();
    builder.dropRepeats();
    const QString expression = builder.join();
    if (expression.isEmpty() || expression == QStringLiteral("()"))
        return std::nullopt;
    return expression;
}

void FtsQueryBuilder::read(const QString& text)
{
    const QStringList characters = TextCharacters::graphemes(text);
    qsizetype i = 0;
    while (i < characters.size()) {
        const QString& character = characters[i];
        if (character == kQuote) {
            ++i;
            readPhrase(characters, i);
        } else if (character == kOpen) {
            openGroup();
            ++i;
        } else if (character == kClose) {
            closeGroup();
            ++i;
        } else if (TextCharacters::isWhitespace(character)) {
            ++i;
        } else {
            QString word;
            while (i < characters.size()) {
                const QString& c = characters[i];
                if (TextCharacters::isWhitespace(c) || c == kQuote || c == kOpen || c == kClose)
                    break;
                word += c;
                ++i;
            }
            readWord(word);
        }
    }
}

void FtsQueryBuilder::readPhrase(const QStringList& characters, qsizetype& index)
{
    QStringList inside;
    while (index < characters.size() && characters[index] != kQuote)
        inside << characters[index++];
    if (index < characters.size())
        ++index; // the closing quote
    const QStringList words = wordsOf(inside);
    if (!words.isEmpty())
        appendTerm(kQuote + words.join(QLatin1Char(' ')) + kQuote);
}

void FtsQueryBuilder::readWord(const QString& text)
{
    QStringList characters = TextCharacters::graphemes(text);
    if (characters.size() > 1 && characters.first() == QStringLiteral("-")) {
        characters.removeFirst();
        m_negate = true;
    }
    const QString word = characters.join(QString());
    const QString upper = word.toUpper();
    if (upper == QStringLiteral("AND") || upper == QStringLiteral("OR") || upper == kNot) {
        // A stray ")" is dropped later, so it gives an operator no left operand.
        if (lastNonStray())
            m_parts.push_back({ PartType::Operator, upper });
        return;
    }
    const bool endsWithStar = !characters.isEmpty() && characters.last() == kStar;
    const QStringList words = wordsOf(characters);
    if (words.isEmpty())
        return;
    appendTerm(kQuote + words.join(QLatin1Char(' ')) + kQuote + (endsWithStar ? kStar : m_suffix));
}

void FtsQueryBuilder::openGroup()
{
    if (m_depth == kMaxGroupDepth) {
        ++m_flattened;
        return;
    }
    m_parts.push_back({ PartType::Open, kOpen });
    ++m_depth;
    m_pending.resize(size_t(m_depth) + 1);
}

void FtsQueryBuilder::closeGroup()
{
    if (m_flattened > 0) {
        --m_flattened;
        return;
    }
    if (m_depth == 0) {
        // Dropped when the parts are joined; kept until then so that an operator in front of it is not trimmed.
        m_parts.push_back({ PartType::StrayClose, kClose });
        return;
    }
    // An operator right before the group's end has no right operand.
    while (m_parts.back().type == PartType::Operator)
        m_parts.pop_back();
    std::vector<QString> inner = std::move(m_pending[size_t(m_depth)]);
    m_pending.resize(size_t(m_depth));
    --m_depth;
    if (!inner.empty() && m_parts.back().type == PartType::Open) {
        // A group of negations only: it disappears and its negations apply outside it.
        m_parts.pop_back();
        for (const QString& term : inner)
            appendNegatedTerm(term);
        return;
    }
    m_parts.push_back({ PartType::Close, kClose });
    resolvePending();
}

void FtsQueryBuilder::appendTerm(const QString& term)
{
    if (m_negate) {
        m_negate = false;
        appendNegatedTerm(term);
        return;
    }
    m_parts.push_back({ PartType::Term, term });
    resolvePending();
}

void FtsQueryBuilder::appendNegatedTerm(const QString& term)
{
    if (lastIsOperandEnd()) {
        m_parts.push_back({ PartType::Operator, kNot });
        m_parts.push_back({ PartType::Term, term });
    } else if (lastIsOperator()) {
        // NOT cannot follow another operator; the term stands as typed.
        m_parts.push_back({ PartType::Term, term });
    } else {
        m_pending[size_t(m_depth)].push_back(term);
    }
}

void FtsQueryBuilder::resolvePending()
{
    std::vector<QString> pending = std::move(m_pending[size_t(m_depth)]);
    m_pending[size_t(m_depth)].clear();
    for (const QString& term : pending) {
        m_parts.push_back({ PartType::Operator, kNot });
        m_parts.push_back({ PartType::Term, term });
    }
}

void FtsQueryBuilder::finish()
{
    m_flattened = 0;
    for (;;) {
        while (
            !m_parts.empty() && (m_parts.back().type == PartType::Operator || m_parts.back().type == PartType::Open)) {
            if (m_parts.back().type == PartType::Open) {
                m_parts.pop_back();
                std::vector<QString> inner = std::move(m_pending[size_t(m_depth)]);
                m_pending.resize(size_t(m_depth));
                --m_depth;
                for (const QString& term : inner)
                    appendNegatedTerm(term);
            } else {
                m_parts.pop_back();
            }
        }
        if (m_depth == 0)
            break;
        closeGroup();
    }
    // Negations with nothing to exclude from are dropped: a query of negations only finds nothing.
}

void FtsQueryBuilder::dropRepeats()
{
    // Stray ")" only mattered while reading; join() skips them anyway.
    std::erase_if(m_parts, [](const Part& part) { return part.type == PartType::StrayClose; });
    size_t index = 0;
    std::vector<Part> kept = withoutRepeats(m_parts, index);
    // FTS5's bm25 adds up one score per term of the expression, wherever it stands. Dropping repeats keeps the
    // verses in the order they rank only when every term loses the same share of its copies ("the the" ranks as
    // "the", twice over); "love God love" would weigh God more than before, so it stays as typed.
    const QHash<QString, int> before = termCounts(m_parts);
    const QHash<QString, int> after = termCounts(kept);
    if (before.isEmpty())
        return;
    // Each term's copies before over its copies after, as the fraction of the first term's.
    const qint64 firstBefore = before.constBegin().value();
    const qint64 firstAfter = after.value(before.constBegin().key());
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        const qint64 left = after.value(it.key());
        if (left == 0 || it.value() * firstAfter != left * firstBefore)
            return;
    }
    m_parts = std::move(kept);
}

QHash<QString, int> FtsQueryBuilder::termCounts(const std::vector<Part>& parts)
{
    QHash<QString, int> counts;
    for (const Part& part : parts) {
        if (part.type == PartType::Term)
            ++counts[termKey(part.text)];
    }
    return counts;
}

QString FtsQueryBuilder::termKey(const QString& term)
{
    // The tokenizer folds ASCII letters to lower case: "The" and "the" are one term to FTS5. Other letters are
    // compared as typed, so no two terms FTS5 tells apart are taken for one.
    QString key = term;
    for (QChar& c : key) {
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return key;
}

// One level of the expression from index up to its closing ")" (left for the caller), with every operand that
// repeats an earlier one removed together with the operator before it. FTS5 evaluates each copy of a term
// anew, so "the the …" costs once per copy while matching what "the" matches. Only levels joined by AND alone
// or by OR alone are touched: there a repeat cannot change which verses match, whatever the precedence.
std::vector<FtsQueryBuilder::Part> FtsQueryBuilder::withoutRepeats(const std::vector<Part>& parts, size_t& index)
{
    struct Item
    {
        std::vector<Part> parts;
        bool isOperator = false;
        QString key;
    };
    std::vector<Item> items;
    while (index < parts.size() && parts[index].type != PartType::Close) {
        const Part& part = parts[index++];
        Item item;
        if (part.type == PartType::Open) {
            item.parts.push_back(part);
            std::vector<Part> inner = withoutRepeats(parts, index);
            item.parts.insert(item.parts.end(), inner.begin(), inner.end());
            if (index < parts.size())
                item.parts.push_back(parts[index++]);
        } else {
            item.parts.push_back(part);
            item.isOperator = part.type == PartType::Operator;
        }
        for (const Part& p : item.parts)
            item.key += (p.type == PartType::Term ? termKey(p.text) : p.text) + QLatin1Char(' ');
        items.push_back(std::move(item));
    }

    auto flatten = [&items] {
        std::vector<Part> out;
        for (const Item& item : items)
            out.insert(out.end(), item.parts.begin(), item.parts.end());
        return out;
    };
    // The separator between each pair of operands must be of one kind; anything else is left as read.
    bool anyOr = false;
    bool anyAnd = false;
    for (size_t i = 0; i < items.size(); ++i) {
        const bool previousIsOperator = i == 0 || items[i - 1].isOperator;
        if (items[i].isOperator) {
            if (previousIsOperator || items[i].key == kNot + QLatin1Char(' '))
                return flatten();
            (items[i].key.startsWith(QStringLiteral("OR")) ? anyOr : anyAnd) = true;
        } else if (!previousIsOperator) {
            anyAnd = true; // adjacent operands
        }
    }
    if (anyOr && anyAnd)
        return flatten();

    QSet<QString> seen;
    std::vector<Item> kept;
    for (Item& item : items) {
        if (item.isOperator) {
            kept.push_back(std::move(item));
            continue;
        }
        if (seen.contains(item.key)) {
            if (!kept.empty() && kept.back().isOperator)
                kept.pop_back();
            continue;
        }
        seen.insert(item.key);
        kept.push_back(std::move(item));
    }
    items = std::move(kept);
    return flatten();
}

QString FtsQueryBuilder::join() const
{
    QStringList words;
    const Part* previous = nullptr;
    const Part* beforePrevious = nullptr;
    for (const Part& part : m_parts) {
        if (part.type == PartType::StrayClose)
            continue;
        if (previous) {
            const bool leftEndsOperand = previous->type == PartType::Term || previous->type == PartType::Close;
            const bool rightStartsOperand = part.type == PartType::Term || part.type == PartType::Open;
            // FTS5 rejects a group next to an operand without an operator, and reads "a NOT b c" as
            // "a NOT (b c)"; an explicit AND keeps the meaning the user typed.
            const bool negatedLeft
                = beforePrevious && beforePrevious->type == PartType::Operator && beforePrevious->text == kNot;
            if (leftEndsOperand && rightStartsOperand
                && (previous->type == PartType::Close || part.type == PartType::Open || negatedLeft))
                words << kAnd;
        }
        words << part.text;
        beforePrevious = previous;
        previous = &part;
    }
    QString joined = words.join(QLatin1Char(' '));
    joined.replace(QStringLiteral("( "), kOpen);
    joined.replace(QStringLiteral(" )"), kClose);
    return joined;
}

bool FtsQueryBuilder::lastIsOperandEnd() const
{
    const Part* last = lastNonStray();
    return last && (last->type == PartType::Term || last->type == PartType::Close);
}

bool FtsQueryBuilder::lastIsOperator() const
{
    const Part* last = lastNonStray();
    return last && last->type == PartType::Operator;
}

const FtsQueryBuilder::Part* FtsQueryBuilder::lastNonStray() const
{
    for (auto it = m_parts.rbegin(); it != m_parts.rend(); ++it) {
        if (it->type != PartType::StrayClose)
            return &*it;
    }
    return nullptr;
}

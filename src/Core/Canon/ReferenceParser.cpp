#include "Core/Canon/ReferenceParser.h"

#include "Core/Canon/Canon.h"

struct ReferenceParser::Token {
};

struct ReferenceParser::Candidate {
};

ReferenceParser::ReferenceParser(const Canon& canon, const QHash<QString, QString>& versionBooks,
    const QHash<QString, qint64>& versionChapterCounts)
    : m_canon(&canon)
    , m_versionBooks(versionBooks)
    , m_versionChapterCounts(versionChapterCounts)
{
}

QList<ReferenceSuggestion> ReferenceParser::suggestions(const QString&, const std::optional<QString>&, int) const
{
    return {};
}

const QList<ReferenceParser::SpecVector>& ReferenceParser::specVectors()
{
    static const QList<SpecVector> vectors;
    return vectors;
}

QStringList ReferenceParser::checkSpecVectors() const
{
    return {};
}

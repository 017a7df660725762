#pragma once

#include "Core/Canon/VerseRange.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

// One entry of the notes index (a note, Study, favorite or companion story) that matched a search.
struct NoteHit
{
    QString kind;
    QString refId;
    QString title;
    QString snippet;
    // The verses a verse note is written on; nothing for the other kinds.
    std::optional<VerseRange> passage = std::nullopt;

    QString id() const { return kind + QLatin1Char('.') + refId; }
    bool operator==(const NoteHit&) const = default;
};

inline size_t qHash(const NoteHit& hit, size_t seed = 0)
{
    return qHashMulti(seed, hit.kind, hit.refId, hit.title, hit.snippet, hit.passage ? qHash(*hit.passage) : 0);
}

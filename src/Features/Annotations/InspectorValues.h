#pragma once

#include "Core/Canon/VerseRange.h"
#include "Core/Canon/VerseRef.h"

#include <QList>
#include <QString>

#include <optional>

// What the window's inspector shows; the raw values are the titles of its mode control.
enum class InspectorMode { ask, note };

namespace InspectorModes {
inline QString rawValue(InspectorMode mode)
{
    return mode == InspectorMode::ask ? QStringLiteral("Ask AI") : QStringLiteral("Note");
}
inline const QList<InspectorMode>& all()
{
    static const QList<InspectorMode> modes { InspectorMode::ask, InspectorMode::note };
    return modes;
}
} // namespace InspectorModes

// The note being edited: none of an id while it was never stored.
struct NoteDraft
{
    std::optional<QString> id;
    VerseRange range;
    QString markdown;

    friend bool operator==(const NoteDraft&, const NoteDraft&) = default;
};

// What the editor tells about the draft's note having been changed in another window while it was typed in here.
enum class NoteConflict {
    none,
    // Changed elsewhere while this window has unsaved typing: the typing stays, the next save keeps both texts.
    changedElsewhere,
    // A save found the other text and stored both: the typing here first, then the other window's text.
    keptBoth,
    // Deleted elsewhere while this window has unsaved typing: the typing stays, the next save stores it as a new
    // note of the same passage.
    deletedElsewhere,
    // A save after that stored the typing as a new note.
    keptAsNew,
};

// A selection handed to the Ask panel.
struct AskSeed
{
    QList<VerseRef> refs;
    QString text;
    QString label; // the reader's native label of refs

    friend bool operator==(const AskSeed&, const AskSeed&) = default;
};

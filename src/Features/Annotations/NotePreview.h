#pragma once

#include "Features/Reader/ReaderTheme.h"

#include <QString>

#include <functional>

class QWidget;

// What the note editor needs of a Markdown viewer: its widget, the set-up with a theme, a render with a
// placeholder and the passage links clicked in it. The app gives it a viewer page; widget tests a recorder.
class NotePreview
{
public:
    virtual ~NotePreview() = default;
    virtual QWidget* widget() = 0;
    virtual void setup(ReaderTheme theme, bool transparent) = 0;
    virtual void renderMarkdown(const QString& markdown, const QString& placeholder) = 0;
    // Replaces the handler of a clicked passage link.
    virtual void setOnNavigate(std::function<void(const QString& reference)> handler) = 0;
};

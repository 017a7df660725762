#pragma once

#include "Features/Annotations/NotePreview.h"

#include <QLabel>
#include <QPointer>
#include <QStringList>

// Stands in for the viewer page: records the calls and shows the Markdown as text.
class RecordingNotePreview : public NotePreview
{
public:
    struct Log
    {
        QStringList calls;
        std::function<void(const QString&)> onNavigate;
    };
    explicit RecordingNotePreview(std::shared_ptr<Log> log)
        : m_log(std::move(log))
    {
    }
    QWidget* widget() override
    {
        if (!m_label)
            m_label = new QLabel;
        return m_label;
    }
    void setup(ReaderTheme theme, bool transparent) override
    {
        m_log->calls.append(QStringLiteral("setup %1 %2").arg(ReaderAppearance::rawValue(theme)).arg(transparent));
    }
    void renderMarkdown(const QString& markdown, const QString& placeholder) override
    {
        m_log->calls.append(QStringLiteral("render %1 | %2").arg(markdown, placeholder));
        if (m_label)
            m_label->setText(markdown.isEmpty() ? placeholder : markdown);
    }
    void setOnNavigate(std::function<void(const QString&)> handler) override { m_log->onNavigate = std::move(handler); }

private:
    std::shared_ptr<Log> m_log;
    QPointer<QLabel> m_label;
};

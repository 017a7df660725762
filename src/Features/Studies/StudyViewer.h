#pragma once

#include "Features/Reader/ReaderTheme.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QWidget;
class ViewerController;

// What the Studies browser and the Save Study sheet need of a Markdown viewer: its widget, the set-up with a
// theme, a render with a base address and a placeholder, and the passage links clicked in it. The app gives a
// viewer page; widget tests a recorder.
class StudyViewer
{
public:
    using Factory = std::function<std::unique_ptr<StudyViewer>()>;

    virtual ~StudyViewer() = default;
    virtual QWidget* widget() = 0;
    virtual void setup(ReaderTheme theme, bool transparent) = 0;
    virtual void renderMarkdown(const QString& markdown, const std::optional<QUrl>& baseUrl, const QString& placeholder)
        = 0;
    virtual void setOnNavigate(std::function<void(const QString& reference)> handler) = 0;

    // The viewer page, unless the factory is given.
    static std::unique_ptr<StudyViewer> make(const Factory& factory);
};

// The viewer page of the Markdown viewer.
class WebStudyViewer : public StudyViewer
{
public:
    WebStudyViewer();
    ~WebStudyViewer() override;

    QWidget* widget() override;
    void setup(ReaderTheme theme, bool transparent) override;
    void renderMarkdown(
        const QString& markdown, const std::optional<QUrl>& baseUrl, const QString& placeholder) override;
    void setOnNavigate(std::function<void(const QString& reference)> handler) override;

private:
    std::unique_ptr<ViewerController> m_viewer;
    QWidget* m_view = nullptr;
};

#pragma once

#include "../Annotations/RecordingNotePreview.h"
#include "FakeReaderPage.h"
#include "ReaderLibrary.h"

#include "Features/Environment/AppEnvironment.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Window/MainWindowView.h"
#include "Features/Window/WindowState.h"

#include <QMainWindow>

#include <memory>

// A main window view over a copy of the real library (the KJV first), with recording pages and note previews
// instead of the web engine (or the real reader pages, where the keyboard's way through them is tried); imports are
// recorded instead of run.
struct WindowFixture
{
    enum class Pages { recording, web };

    explicit WindowFixture(Pages kind = Pages::recording)
        : environment(AppPaths(library.root()),
            [this](const QString& path, const ImportCenter::Progress&, const std::atomic_bool&) -> Result<QString> {
                imported << path;
                return fail(QStringLiteral("recorded only"));
            })
    {
        if (kind == Pages::web)
            return;
        environment.setReaderPageFactory([this] {
            auto page = std::make_unique<FakeReaderPage>();
            pages.push_back(page.get());
            return page;
        });
        environment.setNotePreviewFactory(
            [] { return std::make_unique<RecordingNotePreview>(std::make_shared<RecordingNotePreview::Log>()); });
    }

    // A window like the application's: the view inside a main window, shown.
    MainWindowView* openWindow()
    {
        auto* window = new QMainWindow;
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto* view = new MainWindowView(environment.database(), environment, window);
        window->setCentralWidget(view);
        window->resize(1200, 800);
        window->show();
        windows.push_back(std::unique_ptr<QMainWindow>(window));
        if (!pages.empty())
            pages.back()->ready();
        return view;
    }

    ReaderLibrary library;
    QStringList imported;
    AppEnvironment environment;
    std::vector<FakeReaderPage*> pages;
    std::vector<std::unique_ptr<QMainWindow>> windows;
};

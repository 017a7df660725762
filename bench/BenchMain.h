#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What a bench made for its run and must not leave behind: objects to close when the run ends, and the folders
// they live in, which go even when the run ends early through exit().
namespace BenchRun {

inline std::vector<std::function<void()>>& teardowns()
{
    static std::vector<std::function<void()>> list;
    return list;
}

inline std::vector<std::string>& folders()
{
    static std::vector<std::string> list;
    return list;
}

inline void removeFolders()
{
    for (const std::string& folder : folders()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    folders().clear();
}

// Runs work once the benchmarks are done, newest first, before the application object goes.
inline void atEnd(std::function<void()> work)
{
    teardowns().push_back(std::move(work));
}

// The folder is removed when the run ends, also by exit() from an error on the way.
inline void removeAtEnd(const QString& folder)
{
    // The list is made before the handler is registered, so it is destroyed only after the handler ran.
    auto& list = folders();
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(removeFolders); });
    list.push_back(folder.toStdString());
}

inline void end()
{
    auto& list = teardowns();
    while (!list.empty()) {
        std::function<void()> work = std::move(list.back());
        list.pop_back();
        work();
    }
    removeFolders();
}

} // namespace BenchRun

// The body of every bench's main(): the registered benchmarks inside an application object of type App, with
// a data root of their own when asked, and no pool work or bench folder left when the objects go.
template <typename App = QCoreApplication> int runBenchmarks(int argc, char** argv, bool privateDataRoot = false)
{
    std::optional<QTemporaryDir> root;
    if (privateDataRoot) {
        root.emplace();
        BenchRun::removeAtEnd(root->path());
        qputenv("VERDANTH_DATA_DIR", root->filePath(QStringLiteral("root")).toLocal8Bit());
    }
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QThreadPool::globalInstance()->waitForDone();
    BenchRun::end();
    return 0;
}

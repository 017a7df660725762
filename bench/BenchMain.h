#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <optional>

// The body of every bench's main(): the registered benchmarks inside an application object of type App, with
// a data root of their own when asked, and no pool work left running when the objects go.
template <typename App = QCoreApplication> int runBenchmarks(int argc, char** argv, bool privateDataRoot = false)
{
    std::optional<QTemporaryDir> root;
    if (privateDataRoot) {
        root.emplace();
        qputenv("VERDANTH_DATA_DIR", root->filePath(QStringLiteral("root")).toLocal8Bit());
    }
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}

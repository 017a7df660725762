// The Assistant settings at typing pace, offscreen, over a loopback OpenRouter serving 400 models:
// - one keystroke in the model picker's search field until the filtered list is painted;
// - switching the settings window to its Assistant tab until the pane is painted (the tool test it starts on
//   a worker thread is not waited for).
// Figures are in milliseconds.
#include "BenchMain.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Ask/OpenRouterModelPicker.h"
#include "Features/Environment/AppEnvironment.h"
#include "Features/Settings/SettingsView.h"
#include "Support/LoopbackHttpServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

#include <benchmark/benchmark.h>

namespace {

QByteArray modelList(int count)
{
    const char* vendors[] = { "openai", "anthropic", "google", "meta-llama", "mistralai", "qwen", "deepseek", "x-ai" };
    QJsonArray data;
    for (int i = 0; i < count; ++i) {
        const QString vendor = QString::fromLatin1(vendors[i % 8]);
        data.append(QJsonObject { { "id", QString(vendor + QStringLiteral("/model-") + QString::number(i)) },
            { "name", QString(vendor.toUpper() + QStringLiteral(": Model ") + QString::number(i * 7919 % 100000)) },
            { "context_length", 8192 * (1 + i % 64) },
            { "pricing", QJsonObject { { "prompt", "0.000001" }, { "completion", "0.000004" } } } });
    }
    return QJsonDocument(QJsonObject { { "data", data } }).toJson(QJsonDocument::Compact);
}

// A store whose model list holds the 400 models, fetched once from the loopback server.
ClaudeSettingsStore& storeWithModels(benchmark::State& state)
{
    static LoopbackHttpServer* server = nullptr;
    static ClaudeSettingsStore* store = nullptr;
    if (!store) {
        server = new LoopbackHttpServer;
        server->route("/api/v1/models", LoopbackHttpServer::Response::json(200, modelList(400)));
        ClaudeSettingsStore::Options options;
        options.openRouterBaseUrl = server->url(QStringLiteral("/api/v1/"));
        store = new ClaudeSettingsStore(nullptr, options);
        bool done = false;
        store->loadOpenRouterModels(true, [&] { done = true; });
        // A list that did not load in time is reported by the size check below.
        (void)QTest::qWaitFor([&] { return done; }, 10000);
        BenchRun::atEnd([] {
            delete store;
            delete server;
        });
    }
    if (store->openRouterModels().size() != 400)
        state.SkipWithError("the model list did not load");
    return *store;
}

void BM_PickerSearchKeystroke400(benchmark::State& state)
{
    ClaudeSettingsStore& store = storeWithModels(state);
    OpenRouterModelPicker picker(store);
    picker.show();
    auto* search = picker.findChild<QLineEdit*>(QStringLiteral("modelSearch"));
    auto* list = picker.findChild<QListView*>(QStringLiteral("modelList"));
    QTest::keyClicks(search, QStringLiteral("model"));
    QCoreApplication::processEvents();
    bool typing = true;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // Types "-" and deletes it again: every keystroke filters and lists all 400 models anew.
        if (typing)
            QTest::keyClick(search, Qt::Key_Minus);
        else
            QTest::keyClick(search, Qt::Key_Backspace);
        list->viewport()->repaint();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        typing = !typing;
    }
}

void BM_ShowAssistantTab(benchmark::State& state)
{
    qputenv("VERDANTH_CLAUDE_CLI", "none");
    QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth"))
        .setValue(QStringLiteral("settings.selectedTab"), QStringLiteral("general"));
    AppEnvironment environment { AppPaths::shared() };
    SettingsView view(environment);
    view.resize(720, 560);
    view.show();
    QCoreApplication::processEvents();
    auto* tabs = view.findChild<QTabWidget*>(QStringLiteral("tabs"));
    const int assistant = int(SettingsView::tabValues().indexOf(QStringLiteral("assistant")));
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        tabs->setCurrentIndex(assistant);
        view.repaint();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        tabs->setCurrentIndex(0);
        QCoreApplication::processEvents();
    }
    QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).remove(QStringLiteral("settings.selectedTab"));
}

void manyRounds(benchmark::internal::Benchmark* bench)
{
    bench->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60)->Repetitions(3)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_PickerSearchKeystroke400)->Apply(manyRounds);
BENCHMARK(BM_ShowAssistantTab)->Apply(manyRounds);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return runBenchmarks<QApplication>(argc, argv, true);
}

// The model picker parses the whole OpenRouter model list (about 400 models) on the main thread, and every
// OpenRouter question rebuilds its message list from the stored exchanges, attachments included.
#include "Core/ClaudeBridge/OpenRouterConversation.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Returns a compact {"data":[...]} body. The index in each id keeps the ids distinct, so a parser
// that keeps every entry must return exactly count models, which the benchmark below checks.
QByteArray modelList(int count)
{
    const char* vendors[] = { "openai", "anthropic", "google", "meta-llama", "mistralai", "qwen", "deepseek", "x-ai" };
    // The fixed seed gives the same names, prices and context lengths on each run, so the body has
    // the same size and timings can be compared between runs.
    QRandomGenerator random(7);
    QJsonArray data;
    for (int i = 0; i < count; ++i) {
        const QString vendor = QString::fromLatin1(vendors[i % 8]);
        // The vendor cycles through eight names and each fifth entry gets the ":free" ending: i =
        // 5 gives "qwen/model-5:free", i = 6 gives "deepseek/model-6".
        const QString id = vendor + QStringLiteral("/model-") + QString::number(i)
            + QString(i % 5 == 0 ? QStringLiteral(":free") : QString());
        QJsonObject model { { QStringLiteral("id"), id },
            { QStringLiteral("canonical_slug"), QString(id + QStringLiteral("-20250101")) },
            { QStringLiteral("name"),
                QString(vendor.toUpper() + QStringLiteral(": Model ") + QString::number(random.bounded(100000))) },
            { QStringLiteral("created"), double(1700000000 + random.bounded(50000000)) },
            { QStringLiteral("description"),
                QStringLiteral("A general-purpose model with a long description that the "
                               "service sends for every entry of its catalogue. ")
                    .repeated(4) },
            { QStringLiteral("context_length"), double(8192 * (1 + random.bounded(64))) },
            { QStringLiteral("architecture"),
                QJsonObject { { QStringLiteral("modality"), QStringLiteral("text+image->text") },
                    { QStringLiteral("input_modalities"),
                        QJsonArray { QStringLiteral("text"), QStringLiteral("image") } },
                    { QStringLiteral("output_modalities"), QJsonArray { QStringLiteral("text") } },
                    { QStringLiteral("tokenizer"), QStringLiteral("Other") } } },
            { QStringLiteral("pricing"),
                QJsonObject { { QStringLiteral("prompt"), QString::number(random.bounded(1000) * 1e-8, 'g', 6) },
                    { QStringLiteral("completion"), QString::number(random.bounded(1000) * 4e-8, 'g', 6) },
                    { QStringLiteral("request"), QStringLiteral("0") },
                    { QStringLiteral("image"), QStringLiteral("0") } } },
            { QStringLiteral("supported_parameters"),
                QJsonArray { QStringLiteral("max_tokens"), QStringLiteral("temperature"), QStringLiteral("tools") } } };
        data.append(model);
    }
    return QJsonDocument(QJsonObject { { QStringLiteral("data"), data } }).toJson(QJsonDocument::Compact);
}

} // namespace

// The body is built before the loop, so only parsing is timed.
static void BM_ParseModels400(benchmark::State& state)
{
    const QByteArray body = modelList(400);
    // Checked once outside the loop, because a parser that dropped entries would only look faster.
    // After SkipWithError the loop below does not run and the error is reported instead of a time.
    if (OpenRouterClient::parseModels(body).size() != 400)
        state.SkipWithError("not every model parsed");
    for (auto _ : state)
        benchmark::DoNotOptimize(OpenRouterClient::parseModels(body));
    state.counters["bytes"] = double(body.size());
}
BENCHMARK(BM_ParseModels400)->Unit(benchmark::kMillisecond);

static void BM_MessagesFortyExchangesTwentyItemsTenMegabytePdf(benchmark::State& state)
{
    // Each passage repeats a 62-character sentence 60 times, about 3,700 characters, so one list
    // of 20 holds some 74,000 characters of text.
    QList<AskContextItem> items;
    for (int i = 0; i < 20; ++i) {
        items.append({ AskContextItem::newId(), AskContextItem::Kind::passage, QStringLiteral("Passage %1").arg(i),
            QStringLiteral("# Romans %1\n\n").arg(i)
                + QStringLiteral("1 Therefore being justified by faith, we have peace with God. ").repeated(60),
            std::nullopt });
    }
    // Encoded once and set on all 40 exchanges, so the history carries about 3 MB of context text
    // for messages() to work from.
    const QString contextJSON = QString::fromUtf8(AskContextItem::encodeList(items));
    QList<AskExchange> history;
    for (int i = 0; i < 40; ++i) {
        AskExchange exchange;
        exchange.question = QStringLiteral("What does verse %1 mean?").arg(i);
        exchange.answerMarkdown = QStringLiteral("It means this, with reasons and quotations. ").repeated(40);
        exchange.contextJSON = contextJSON;
        history.append(exchange);
    }
    // Must outlive the loop, since the folder and the PDF in it are deleted when this object goes.
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("commentary.pdf"));
    {
        // The inner scope closes the file and so flushes its buffer before the loop hands its path
        // to messages().
        QFile file(pdf);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the PDF");
            return;
        }
        // 1 << 20 is 1,048,576 bytes, so ten writes make a file of 10,485,760 bytes. It is a PDF
        // by name only, so this benchmark suits code that does not look inside the document.
        QByteArray chunk(1 << 20, 'x');
        for (int i = 0; i < 10; ++i)
            file.write(chunk);
    }
    const QString system = QStringLiteral("You help a reader of the Bible. ").repeated(100);
    for (auto _ : state) {
        auto messages = OpenRouterConversation::messages(
            system, history, items, QStringLiteral("And verse 2?"), { QUrl::fromLocalFile(pdf) });
        // 82 is the system message, a question and an answer for each of the 40 exchanges, and the
        // new question: 1 + 80 + 1. Changing the number of exchanges above means changing this
        // number too.
        if (messages.size() != 82 || messages.last().parts.size() != 2)
            state.SkipWithError("unexpected message list");
        benchmark::DoNotOptimize(messages);
    }
}
BENCHMARK(BM_MessagesFortyExchangesTwentyItemsTenMegabytePdf)->Unit(benchmark::kMillisecond);

// This main() makes no Qt application object, so what is benchmarked here has to work without one
// and without an event loop.
BENCHMARK_MAIN();

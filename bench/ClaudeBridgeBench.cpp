// Parser throughput on recorded streams, and the delay from a text delta's write to its event through the Claude
// Code runner (a stand-in tool, StreamWriter.cpp) and through the OpenRouter client (a loopback server on
// 127.0.0.1).
#include "BenchMain.h"
#include "Core/ClaudeBridge/ClaudeRunner.h"
#include "Core/ClaudeBridge/ClaudeStreamParser.h"
#include "Core/ClaudeBridge/OpenRouterClient.h"
#include "Core/ClaudeBridge/OpenRouterSSEParser.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

// A missing fixture ends the process, so no parser is ever timed on empty input.
QByteArray readSource(const QString& relative)
{
    QFile file(QStringLiteral(VERDANTH_BENCH_SOURCE_DIR "/") + relative);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("Missing %s", qPrintable(relative));
    return file.readAll();
}

// A recorded answer: the lines of the full-run scenario with its deltas repeated as a long answer streams them.
QList<QString> recordedClaudeLines()
{
    QList<QString> head;
    QList<QString> deltas;
    for (const QByteArray& line :
        readSource(QStringLiteral("tests/fixtures/claude/scenarios/full-run.txt")).split('\n')) {
        // Only lines marked "out " are used. The four characters of the mark are cut off, which
        // leaves the line as the tool would print it.
        if (!line.startsWith("out "))
            continue;
        const QString text = QString::fromUtf8(line.mid(4));
        (text.contains(QLatin1String("text_delta")) ? deltas : head).append(text);
    }
    // The last line that is not a delta is held back and added after the deltas, so the recording
    // still ends as the scenario does. With 6 such lines and 10 deltas the result is 5 + 3000 + 1
    // = 3006 lines. The scenario must hold at least one such line, since last() needs a non-empty
    // list.
    QList<QString> lines = head.mid(0, head.size() - 1);
    for (int i = 0; i < 300; ++i)
        lines += deltas;
    lines.append(head.last());
    return lines;
}

QList<QString> recordedSseLines()
{
    QList<QString> lines;
    // Blank lines are kept, because they separate the events of a stream and the parser is given
    // them as well.
    for (const QByteArray& line : readSource(QStringLiteral("tests/fixtures/openrouter/answer.sse")).split('\n'))
        lines.append(QString::fromUtf8(line));
    QList<QString> deltas;
    for (const QString& line : std::as_const(lines)) {
        // Picks the lines with actual text and leaves out those whose content is the empty string.
        if (line.contains(QLatin1String("\"content\":\"")) && !line.contains(QLatin1String("\"content\":\"\"")))
            deltas.append(line);
    }
    // The first six lines stay in front as the opening of the stream and the rest follows the
    // repeated deltas. The cut is tied to the layout of answer.sse, so a new recording may need
    // another number.
    QList<QString> recorded = lines.mid(0, 6);
    for (int i = 0; i < 300; ++i)
        recorded += deltas + QList<QString> { QString() };
    recorded += lines.mid(6);
    return recorded;
}

void BM_ClaudeStreamParser(benchmark::State& state)
{
    const QList<QString> lines = recordedClaudeLines();
    for (auto _ : state) {
        // A new parser for each iteration, so no state from the previous pass carries over.
        ClaudeStreamParser parser;
        qsizetype events = 0;
        for (const QString& line : lines)
            events += parser.parse(line).size();
        benchmark::DoNotOptimize(events);
    }
    // kIsRate divides the total by the measured time: 100 iterations of 3,006 lines in 2 s give
    // 150,300 lines per second.
    state.counters["lines/s"]
        = benchmark::Counter(double(state.iterations() * lines.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClaudeStreamParser)->Unit(benchmark::kMillisecond);

void BM_OpenRouterSSEParser(benchmark::State& state)
{
    const QList<QString> lines = recordedSseLines();
    for (auto _ : state) {
        qsizetype outputs = 0;
        for (const QString& line : lines)
            outputs += OpenRouterSSEParser::parse(line).size();
        benchmark::DoNotOptimize(outputs);
    }
    state.counters["lines/s"]
        = benchmark::Counter(double(state.iterations() * lines.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenRouterSSEParser)->Unit(benchmark::kMillisecond);

// Uses the system clock because the writing side may be another process, and both need the same
// epoch for their times to be subtracted. Setting the clock during a run would distort the
// figures.
qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Takes the list by value, since it sorts it.
void reportLatency(benchmark::State& state, QList<double> latenciesMs)
{
    // Also guards the lookup below, which would ask for index -1 on an empty list.
    if (latenciesMs.isEmpty()) {
        state.SkipWithError("no deltas arrived");
        return;
    }
    std::sort(latenciesMs.begin(), latenciesMs.end());
    // The position is cut down to a whole index: with 300 samples p50 reads index 150 and p95
    // index 285. The limit of size - 1 matters only for q near 1.
    const auto at
        = [&](double q) { return latenciesMs.at(std::min<qsizetype>(latenciesMs.size() - 1, q * latenciesMs.size())); };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
    state.counters["deltas"] = double(latenciesMs.size());
}

// Each delta's text is the time it was written, in microseconds.
void collectLatencies(AssistantStream& stream, QList<double>& latenciesMs)
{
    // The lambda holds a reference to the list and stays connected as long as the stream lives, so
    // callers declare the list before the stream.
    QObject::connect(&stream, &AssistantStream::eventReceived, [&](const ClaudeEvent& event) {
        if (event.kind == ClaudeEvent::Kind::textDelta)
            latenciesMs.append((nowUs() - event.text.toLongLong()) / 1000.0);
    });
    stream.waitForFinished(60'000);
}

void BM_RunnerDeltaLatency(benchmark::State& state)
{
    QTemporaryDir dir;
    // Collected over all iterations, so the percentiles describe the pooled deltas and not one
    // run.
    QList<double> latenciesMs;
    for (auto _ : state) {
        ClaudeRunner runner;
        ClaudeRunner::Request request;
        request.executable = QStringLiteral(VERDANTH_BENCH_STREAM_WRITER);
        request.workingDirectory = dir.path();
        auto stream = runner.run(request);
        collectLatencies(*stream, latenciesMs);
    }
    reportLatency(state, latenciesMs);
}
// The reported time covers whole runs, process start included. The delay per delta is in the
// counters.
BENCHMARK(BM_RunnerDeltaLatency)->Iterations(2)->Unit(benchmark::kMillisecond);

// Serves one chat answer whose chunks carry their write time, 5 ms apart.
class TimedSseServer : public QObject
{
public:
    TimedSseServer()
    {
        // Port 0 lets the system choose a free port, which url() reads back, so parallel runs do
        // not collide.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                // The blank line that ends the headers is enough to start the answer. The property
                // keeps later data on the same socket from starting a second one.
                if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                // Chunked encoding lets the answer go out piece by piece without its length being
                // known at the start.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
                              "Connection: close\r\n\r\n");
                writeDelta(socket, 0);
            });
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/").arg(m_server.serverPort())); }

private:
    void writeDelta(QTcpSocket* socket, int index)
    {
        // Frames data as an HTTP chunk, with its size in hexadecimal first: the 14 bytes of the
        // [DONE] event go out as "e", a line break, the data and a line break. Without the flush
        // the bytes would wait for the event loop, and that wait would count as latency.
        const auto chunk = [socket](const QByteArray& data) {
            socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
            socket->flush();
        };
        // Indexes 0 to 149 send deltas and 150 ends the answer, so each request yields 150 samples
        // over at least 745 ms. The chunk of size zero closes the HTTP body.
        if (index == 150) {
            chunk("data: [DONE]\n\n");
            socket->write("0\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        chunk("data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray::number(nowUs()) + "\"}}]}\n\n");
        // The socket is the timer's context, so a client that hangs up and destroys the socket
        // also cancels the next write.
        QTimer::singleShot(5, socket, [this, socket, index] { writeDelta(socket, index + 1); });
    }

    QTcpServer m_server;
};

void BM_ClientDeltaLatency(benchmark::State& state)
{
    // The server lives on this thread, so it can answer only while events are being processed
    // here.
    TimedSseServer server;
    QList<double> latenciesMs;
    for (auto _ : state) {
        OpenRouterClient client(server.url());
        OpenRouterClient::Request request;
        request.apiKey = QStringLiteral("bench");
        request.model = QStringLiteral("bench/model");
        auto stream = client.run(request);
        collectLatencies(*stream, latenciesMs);
    }
    reportLatency(state, latenciesMs);
}
BENCHMARK(BM_ClientDeltaLatency)->Iterations(2)->Unit(benchmark::kMillisecond);

// Memory of this process in KiB from /proc/self/status: "VmRSS" now, "VmHWM" the peak since the last reset.
qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // For "VmRSS:" this skips seven characters, the name and the tab after it, then trims the
        // padding and takes the number before "kB". Callers pass the name with its colon. A
        // missing field or file gives -1.
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the peak to the current size (Linux 4.0 and later) and gives that size.
qint64 resetPeakKiB()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // When the file cannot be opened the old peak stays, and the growth reported later may include
    // earlier benchmarks.
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return statusKiB("VmRSS:");
}

void reportPeak(benchmark::State& state, qint64 baselineKiB)
{
    // Growth is the peak minus the size at the reset, divided by 1024: 51,200 KiB reads as 50.
    state.counters["peak_growth_MB"] = double(statusKiB("VmHWM:") - baselineKiB) / 1024.0;
}

constexpr qint64 kHostileBytes = 50'000'000;

// A tool that writes 50 MB on standard error and fails: only the tail of it may stay in memory.
void BM_RunnerFloodedStderrPeakMemory(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString tool = dir.filePath(QStringLiteral("claude"));
    QFile script(tool);
    script.open(QIODevice::WriteOnly);
    // head takes the set number of zero bytes, tr turns each into the letter e and the output goes
    // to standard error. The exit code 1 makes the run a failed one.
    script.write("#!/bin/sh\nhead -c " + QByteArray::number(kHostileBytes) + " /dev/zero | tr '\\0' e >&2\nexit 1\n");
    // Linux refuses to execute a file that is still open for writing, so it is closed before the
    // runner starts it.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qint64 baseline = 0;
    for (auto _ : state) {
        // Taken right before the runner is made, so the growth covers this run alone.
        baseline = resetPeakKiB();
        ClaudeRunner runner;
        ClaudeRunner::Request request;
        request.executable = tool;
        request.workingDirectory = dir.path();
        auto stream = runner.run(request);
        stream->waitForFinished(60'000);
        if (!stream->error())
            state.SkipWithError("the run did not fail");
    }
    reportPeak(state, baseline);
}
BENCHMARK(BM_RunnerFloodedStderrPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Answers every request with a 500 whose body is 50 MB, written as the client takes it.
class HugeErrorServer : public QObject
{
public:
    HugeErrorServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            socket->setParent(this);
            // The counter lives on the heap because the copies of refill share it and outlive this
            // handler. It is freed with the socket.
            auto* sent = new qint64(0);
            connect(socket, &QObject::destroyed, [sent] { delete sent; });
            const auto refill = [socket, sent] {
                static const QByteArray chunk(64 * 1024, 'x');
                // Queues more only while less than 256 KiB is waiting, so the server holds under
                // 320 KiB. It shares the process with the client, and queuing the whole body would
                // show up in the measured peak.
                while (*sent < kHostileBytes && socket->bytesToWrite() < 256 * 1024) {
                    // The last write is shortened to match Content-Length: after 762 full chunks
                    // 61,568 bytes remain. The counter still grows by a full chunk, which ends the
                    // loop just the same.
                    socket->write(chunk.left(std::min<qint64>(chunk.size(), kHostileBytes - *sent)));
                    *sent += chunk.size();
                }
            };
            // Each time the system takes some bytes this queues more. It fires only after a write,
            // so the first refill is called by hand once the headers are queued.
            connect(socket, &QTcpSocket::bytesWritten, socket, refill);
            connect(socket, &QTcpSocket::readyRead, socket, [socket, refill] {
                if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                socket->write("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: "
                    + QByteArray::number(kHostileBytes) + "\r\nConnection: close\r\n\r\n");
                refill();
            });
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
};

// Only 20,001 bytes of a failed response are read, and the transfer stops there.
void BM_ClientHugeErrorBodyPeakMemory(benchmark::State& state)
{
    HugeErrorServer server;
    qint64 baseline = 0;
    for (auto _ : state) {
        baseline = resetPeakKiB();
        OpenRouterClient client(server.url());
        OpenRouterClient::Request request;
        request.apiKey = QStringLiteral("bench");
        request.model = QStringLiteral("bench/model");
        auto stream = client.run(request);
        stream->waitForFinished(60'000);
        if (!stream->error())
            state.SkipWithError("the request did not fail");
    }
    reportPeak(state, baseline);
}
BENCHMARK(BM_ClientHugeErrorBodyPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ModelListHugeErrorBodyPeakMemory(benchmark::State& state)
{
    HugeErrorServer server;
    qint64 baseline = 0;
    for (auto _ : state) {
        baseline = resetPeakKiB();
        QObject context;
        bool answered = false;
        OpenRouterClient::models(
            server.url(), &context, [&](const OpenRouterClient::ModelsResult&) { answered = true; });
        // Has no time limit and ends only when the callback comes. The same calls drive the
        // server, so blocking here without processing events would stall both sides.
        while (!answered)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    reportPeak(state, baseline);
}
BENCHMARK(BM_ModelListHugeErrorBodyPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}

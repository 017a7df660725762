// The transcript of AskModel: its entries in the viewer, the answer actions and the transcript file.
#include "Features/Ask/AskModel.h"

#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Ask/TranscriptViewer.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeySequence>
#include <QMimeData>
#include <QSaveFile>

// Turns exchanges into the JSON entries the viewer shows, carries out the actions chosen on an
// answer, and writes a conversation to transcript.json. An entry takes its text from m_streamText
// while its answer runs and from the exchange otherwise. Rendering also records in m_streamShown
// how much of the running answer the page has, which later pushes build on. The transcript file is
// made from the store instead of the open conversation, and its static form uses no member, so it
// can run on another thread with the repository it is given.
const QString AskModel::kSaveDisabledText = QStringLiteral(
    "Save as Study needs Ask AI. Install Claude Code, or add an OpenRouter API key in Settings ▸ Assistant.");
const QString AskModel::kUnfinishedText = QStringLiteral("This answer did not finish. Press Retry.");

namespace {

QStringList contextLabels(const AskExchange& exchange)
{
    QStringList labels;
    for (const AskContextItem& item : exchange.contextItems())
        labels << item.label;
    return labels;
}

} // namespace

QString AskModel::placeholderText()
{
    return QStringLiteral("Ask a question about what you're reading. ")
        + QKeySequence(Qt::CTRL | Qt::Key_Return).toString(QKeySequence::NativeText) + QStringLiteral(" sends.");
}

// For example 0 gives "free", 0.00005 gives "< $0.0001", 0.0123 gives "$0.0123" and 1.5 gives
// "$1.50". The bound is tested before rounding, so 0.99999 still takes four decimals and reads
// "$1.0000".
QString AskModel::formatCost(double cost)
{
    if (cost == 0)
        return QStringLiteral("free");
    if (cost < 0.0001)
        return QStringLiteral("< $0.0001");
    if (cost < 1)
        return QString::asprintf("$%.4f", cost);
    return QString::asprintf("$%.2f", cost);
}

QString AskModel::costLine(
    const QString& modelName, const std::optional<double>& cost, const std::optional<double>& conversationTotal)
{
    // A cost of 0.0123 with a total of 0.05 reads "$0.0123 · conversation so far $0.0500" after
    // the model's name. A missing cost is stated, whereas a missing total is left out.
    QStringList parts { modelName, cost ? formatCost(*cost) : QStringLiteral("cost not reported") };
    if (conversationTotal)
        parts << QStringLiteral("conversation so far ") + formatCost(*conversationTotal);
    return parts.join(QStringLiteral(" · "));
}

QJsonObject AskModel::exchangeDict(const AskExchange& exchange) const
{
    return exchangeDict(exchange, 0);
}

QJsonObject AskModel::exchangeDict(const AskExchange& exchange, qsizetype streamedFrom) const
{
    // With no answer running the optional is empty and equals no id, so every entry then uses its
    // stored text.
    const bool streaming = m_runningExchangeId == exchange.id;
    const QString& answer = streaming ? m_streamText : exchange.answerMarkdown;
    // Capped so that the length computed below can't turn negative through the page limit: a start
    // of 3,500,000 becomes 3,000,000 and the piece is empty. An answer of 1,000 characters sent
    // from 400 gives the last 600.
    const qsizetype from = std::min(streamedFrom, kPageCharacters);
    QJsonObject entry { { QStringLiteral("id"), exchange.id }, { QStringLiteral("question"), exchange.question },
        { QStringLiteral("context"), contextLabels(exchange).join(QStringLiteral(" · ")) },
        { QStringLiteral("answer"), answer.mid(from, std::min(answer.size(), kPageCharacters) - from) },
        { QStringLiteral("streaming"), streaming } };
    if (answer.size() > kPageCharacters)
        entry.insert(QStringLiteral("answerLength"), double(answer.size()));
    if (streaming && !m_statusText.isEmpty())
        entry.insert(QStringLiteral("statusText"), m_statusText);
    // Destroyed settings count as not ready, the same condition under which handle ignores "save".
    if (!m_claude || m_claude->availability().kind != AIAvailability::Kind::ready)
        entry.insert(QStringLiteral("saveDisabled"), kSaveDisabledText);
    // The specific failure text of this run comes first. Those texts live in memory only, so an
    // exchange stored as failed earlier falls back to the general sentence.
    if (const auto error = m_errors.constFind(exchange.id); error != m_errors.constEnd())
        entry.insert(QStringLiteral("error"), *error);
    else if (!streaming && exchange.statusValue() == AskExchange::Status::error)
        entry.insert(QStringLiteral("error"), kUnfinishedText);
    // The total covers this exchange and those before it, so later answers don't change older
    // lines. With costs 0.01, none and 0.02, the third entry shows a total of 0.03; the first two
    // show none, since fewer than two costs are known there.
    if (!streaming && m_claude && m_claude->settings().showCost && exchange.model) {
        double total = 0;
        int costs = 0;
        for (const AskExchange& other : m_exchanges) {
            if (other.idx <= exchange.idx && other.costUSD) {
                total += *other.costUSD;
                ++costs;
            }
        }
        entry.insert(QStringLiteral("meta"),
            costLine(m_claude->modelName(*exchange.model), exchange.costUSD,
                costs >= 2 ? std::optional<double>(total) : std::nullopt));
    }
    return entry;
}

void AskModel::render(bool scrollToEnd)
{
    QJsonArray entries;
    for (const AskExchange& exchange : m_exchanges) {
        entries.append(exchangeDict(exchange));
        // The running answer was just sent from its start, up to the page limit. Without this the
        // next push would go by an outdated position and repeat or skip text.
        if (exchange.id == m_runningExchangeId)
            m_streamShown = std::min(m_streamText.size(), kPageCharacters);
    }
    m_viewer->renderTranscript(
        entries, m_session ? sessionFolderUrl(m_session->id) : std::nullopt, scrollToEnd, placeholderText());
}

void AskModel::handle(const QString& action, const QString& exchangeId)
{
    const auto found = std::find_if(
        m_exchanges.begin(), m_exchanges.end(), [&](const AskExchange& e) { return e.id == exchangeId; });
    if (found == m_exchanges.end())
        return;
    // A copy, because retrying or deleting can replace m_exchanges while the exchange is still in
    // use.
    const AskExchange exchange = *found;
    if (action == QLatin1String("copy")) {
        // The clipboard takes ownership of the object, so it is not deleted here.
        auto* data = new QMimeData;
        data->setText(exchange.answerMarkdown);
        QGuiApplication::clipboard()->setMimeData(data);
    } else if (action == QLatin1String("copyRich")) {
        copyRich(exchange);
    } else if (action == QLatin1String("save")) {
        if (m_claude && m_claude->availability().kind == AIAvailability::Kind::ready && m_session && onSaveStudy)
            onSaveStudy(exchange, *m_session);
    } else if (action == QLatin1String("retry")) {
        // Refused while another answer is starting or running. The question and context come from
        // the exchange itself, so what stands in the composer is not used.
        if (!isBusy())
            start(exchange.question, exchange.contextItems(), exchange);
    } else if (action == QLatin1String("delete")) {
        m_repo.deleteExchange(exchange.id).ok();
        if (m_session)
            reloadExchanges();
        render(false);
    }
}

void AskModel::copyRich(const AskExchange& exchange)
{
    // Rich text on the Linux clipboard is HTML beside the plain text.
    const QString markdown = exchange.answerMarkdown;
    // The callback holds its own copy of the Markdown and nothing of the model, so it doesn't
    // matter if the exchange is gone when the HTML arrives. Without HTML the clipboard keeps what
    // it had.
    m_viewer->html(markdown, [markdown](const std::optional<QString>& html) {
        if (!html)
            return;
        auto* data = new QMimeData;
        data->setHtml(*html);
        data->setText(markdown);
        QGuiApplication::clipboard()->setMimeData(data);
    });
}

void AskModel::writeTranscript(const QString& sessionId) const
{
    writeTranscript(m_repo, sessionId, sessionFolder(sessionId));
}

void AskModel::writeTranscript(const AskRepository& repo, const QString& sessionId, const QString& folder)
{
    if (!ClaudeWorkspace::checkSessionId(sessionId))
        return;
    // The answered conversation as stored, whichever one is open now; a deleted one gets nothing.
    const auto session = repo.session(sessionId);
    // Tests two things: that the read succeeded and that the conversation still exists.
    if (!session || !session->has_value())
        return;
    const auto exchanges = repo.exchanges(sessionId);
    // A failed read returns before the file is opened, so an earlier transcript is kept instead of
    // being replaced by an empty one.
    if (!exchanges)
        return;
    QJsonArray list;
    for (const AskExchange& exchange : *exchanges) {
        list.append(QJsonObject { { QStringLiteral("question"), exchange.question },
            { QStringLiteral("answer"), exchange.answerMarkdown }, { QStringLiteral("status"), exchange.status },
            { QStringLiteral("createdAt"), exchange.createdAt.toUTC().toString(Qt::ISODate) },
            { QStringLiteral("context"), QJsonArray::fromStringList(contextLabels(exchange)) } });
    }
    const QJsonObject transcript { { QStringLiteral("sessionId"), sessionId },
        { QStringLiteral("claudeSessionId"), (*session)->claudeSessionId.value_or(QString()) },
        { QStringLiteral("exchanges"), list } };
    // The folder is not created here, so writing late can't bring back the folder of a removed
    // conversation.
    if (!QDir(folder).exists())
        return;
    // QSaveFile writes to a temporary file and replaces the old transcript only at commit, which
    // does nothing to it if a write failed.
    QSaveFile file(QDir(folder).filePath(QStringLiteral("transcript.json")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(transcript).toJson(QJsonDocument::Indented));
        file.commit();
    }
}

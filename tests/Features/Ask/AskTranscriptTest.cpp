/*
 * Checks how stored exchanges become transcript entries, what the answer actions do to clipboard
 * and transcript, and how costs are worded. A recording viewer takes the place of the page, so
 * tests read the last render instead of querying a document. Rows are planted with SQL before
 * makeModel, because the model picks its conversation when it is built. Later actions go through
 * handle with an action name and an exchange id. The cost functions are called directly, without a
 * model.
 */
#include "AskModelFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

// Adds a planted conversation and a shortcut to the last rendered entries. Call plant first and
// makeModel second; entry needs at least one render to look at.
class AskTranscriptTest : public AskModelFixture
{
protected:
    // A conversation as a restored backup may hold it, opened as the most recent one.
    void plant()
    {
        // Two items, so the joined label can be checked: only their titles reach the entry, as
        // "Reading: John 3 (KJV) · Romans 8".
        const QString context = QString::fromUtf8(AskContextItem::encodeList(
            { { QStringLiteral("A"), AskContextItem::Kind::reading, QStringLiteral("Reading: John 3 (KJV)"),
                  QStringLiteral("x"), std::nullopt },
                { QStringLiteral("B"), AskContextItem::Kind::passage, QStringLiteral("Romans 8"), QStringLiteral("y"),
                    std::nullopt } }));
        // The far-off second time puts this session ahead of any other, which makes it the one the
        // model opens.
        ASSERT_TRUE(exec(QStringLiteral("INSERT INTO ask_session VALUES ('S', NULL, 't', '2025-03-01 09:00:00.000', "
                                        "'2099-01-01 00:00:00.000')"))
                        .ok());
        // Each row holds id, index, status, model, cost and context. Between them they cover an
        // answer left pending, context that is not JSON, a status the program does not know, and a
        // model without a cost.
        const char* rows[] = {
            "('E0', 0, 'pending', NULL, NULL, '[]')",
            "('E1', 1, 'done', 'openai/gpt-5-mini', 0.0021, 'CONTEXT')",
            "('E2', 2, 'error', NULL, NULL, 'not json')",
            "('E3', 3, 'cancelled', NULL, NULL, NULL)",
            "('E4', 4, 'archived', 'openai/gpt-5-mini', 0.0084, NULL)",
            "('E5', 5, 'done', 'openai/gpt-5-mini', NULL, NULL)",
            "('E6', 6, 'done', NULL, NULL, NULL)",
        };
        for (const char* row : rows) {
            QString values = QString::fromUtf8(row);
            // The encoded list goes into the SQL as it is, so the titles and texts above must not
            // contain a single quote.
            values.replace(QStringLiteral("'CONTEXT'"), u'\'' + context + u'\'');
            // Puts the session id after the first comma: "('E0', 0, ..." becomes "('E0', 'S', 0,
            // ...", matching the column order below.
            values.insert(values.indexOf(QLatin1Char(',')) + 1, QStringLiteral(" 'S',"));
            // Drops the closing bracket so that the three values common to all rows can be added
            // before a new one.
            ASSERT_TRUE(exec(QStringLiteral("INSERT INTO ask_exchange(id, sessionId, idx, status, model, costUSD, "
                                            "contextJSON, question, answerMarkdown, createdAt) VALUES ")
                + values.left(values.size() - 1) + QStringLiteral(", 'Q', '**A**', '2025-03-01 09:05:00.000')"))
                            .ok());
        }
    }
    QJsonObject entry(int index) const { return m_viewer->renders.last().entries.at(index).toObject(); }
};

} // namespace

// Both functions are pure, so plain tables of input and expected text are enough.
TEST(AskCost, FormatsAmountsAndLines)
{
    // Zero is free, anything else under 0.0001 shows the floor, negatives included, amounts under
    // 1 get four decimals and the rest two. The range is chosen before rounding: 0.99999 stays in
    // the four-decimal range and prints $1.0000, while 1 prints $1.00.
    const struct
    {
        double amount;
        const char* text;
    } amounts[] = {
        { 0, "free" },
        { 0.00005, "< $0.0001" },
        { -1, "< $0.0001" },
        { 0.0001, "$0.0001" },
        { 0.0123, "$0.0123" },
        { 0.99999, "$1.0000" },
        { 1, "$1.00" },
        { 12.5, "$12.50" },
    };
    for (const auto& a : amounts)
        EXPECT_EQ(AskModel::formatCost(a.amount), QString::fromUtf8(a.text)) << a.amount;

    // A missing cost differs from a zero one: the first reads "cost not reported", the second
    // "free". A missing total just drops the last part.
    const struct
    {
        std::optional<double> cost;
        std::optional<double> total;
        const char* line;
    } lines[] = {
        { std::nullopt, std::nullopt, "GPT-5 Mini · cost not reported" },
        { 0.0021, std::nullopt, "GPT-5 Mini · $0.0021" },
        { 0.0021, 0.0105, "GPT-5 Mini · $0.0021 · conversation so far $0.0105" },
        { 0, 0, "GPT-5 Mini · free · conversation so far free" },
    };
    for (const auto& l : lines)
        EXPECT_EQ(AskModel::costLine(QStringLiteral("GPT-5 Mini"), l.cost, l.total), QString::fromUtf8(l.line));
}

TEST_F(AskTranscriptTest, EntriesShowContextErrorsAndCostsAsStored)
{
    plant();
    makeModel();
    ASSERT_EQ(model().session()->id, QStringLiteral("S"));
    // A reference into the list of renders, good only until another render is recorded.
    const RecordingViewer::Render& shown = m_viewer->renders.last();
    // The closing slash matters: without it, relative links would resolve against the parent of
    // the session folder.
    EXPECT_EQ(shown.baseUrl, QUrl::fromLocalFile(sessionFolder(QStringLiteral("S")) + QLatin1Char('/')));
    EXPECT_TRUE(shown.scrollToEnd);
    ASSERT_EQ(shown.entries.size(), 7);
    // The total runs up to the entry it stands in. E1 has the only cost so far and shows none; E4
    // adds 0.0084 to 0.0021 and shows $0.0105. E5 reports no cost itself but still shows that
    // total.
    const struct
    {
        const char* name;
        // Compared as a string, so a missing key counts as the empty one.
        const char* context;
        // A null here, as for meta, means the key must be absent and not merely empty.
        const char* error;
        const char* meta;
    } rows[] = {
        { "pending: no error, no cost", "", nullptr, nullptr },
        { "with its context labels and cost", "Reading: John 3 (KJV) · Romans 8", nullptr,
            "openai/gpt-5-mini · $0.0021" },
        { "error, context that does not read", "", "This answer did not finish. Press Retry.", nullptr },
        { "cancelled shows no error", "", nullptr, nullptr },
        { "an unknown status with a total", "", nullptr, "openai/gpt-5-mini · $0.0084 · conversation so far $0.0105" },
        { "no reported cost", "", nullptr, "openai/gpt-5-mini · cost not reported · conversation so far $0.0105" },
        { "Claude Code: no model, no cost line", "", nullptr, nullptr },
    };
    for (int i = 0; i < 7; ++i) {
        const QJsonObject e = entry(i);
        EXPECT_EQ(e.value(QStringLiteral("id")).toString(), QStringLiteral("E%1").arg(i));
        EXPECT_EQ(e.value(QStringLiteral("question")).toString(), QStringLiteral("Q"));
        EXPECT_EQ(e.value(QStringLiteral("answer")).toString(), QStringLiteral("**A**"));
        // The default of true makes a missing key fail, so even the pending row must say outright
        // that it is not streaming.
        EXPECT_EQ(e.value(QStringLiteral("streaming")).toBool(true), false);
        EXPECT_FALSE(e.contains(QStringLiteral("statusText")));
        EXPECT_EQ(e.value(QStringLiteral("saveDisabled")).toString(), AskModel::kSaveDisabledText);
        EXPECT_EQ(e.value(QStringLiteral("context")).toString(), QString::fromUtf8(rows[i].context)) << rows[i].name;
        EXPECT_EQ(e.contains(QStringLiteral("error")), rows[i].error != nullptr) << rows[i].name;
        if (rows[i].error) {
            EXPECT_EQ(e.value(QStringLiteral("error")).toString(), QString::fromUtf8(rows[i].error)) << rows[i].name;
        }
        EXPECT_EQ(e.contains(QStringLiteral("meta")), rows[i].meta != nullptr) << rows[i].name;
        if (rows[i].meta) {
            EXPECT_EQ(e.value(QStringLiteral("meta")).toString(), QString::fromUtf8(rows[i].meta)) << rows[i].name;
        }
    }
}

// The steps share one model, clipboard and list of renders, so each check builds on what the step
// before left behind.
TEST_F(AskTranscriptTest, AnswerActions)
{
    plant();
    makeModel();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    model().handle(QStringLiteral("copyRich"), QStringLiteral("E1"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before")) << "no HTML, nothing copied";

    model().handle(QStringLiteral("copy"), QStringLiteral("E1"));
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->formats(), QStringList { QStringLiteral("text/plain") });
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("**A**"));

    // From here the viewer has HTML to give. The rich copy passes it on unchanged and adds the
    // stored markdown as plain text.
    m_viewer->html = QStringLiteral("<p><strong>A</strong></p>");
    model().handle(QStringLiteral("copyRich"), QStringLiteral("E1"));
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->html(), QStringLiteral("<p><strong>A</strong></p>"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("**A**"));

    // Stays empty unless the callback runs, which shows that the action itself is refused and not
    // only its button.
    std::optional<QString> saved;
    model().onSaveStudy = [&](const AskExchange& e, const AskSession&) { saved = e.id; };
    model().handle(QStringLiteral("save"), QStringLiteral("E1"));
    EXPECT_FALSE(saved) << "Save as Study needs Ask AI";

    // Counting renders shows which actions redraw. A real deletion redraws once, without scrolling
    // to the end, so the reader keeps their place.
    const qsizetype renders = m_viewer->renders.size();
    model().handle(QStringLiteral("delete"), QStringLiteral("E3"));
    EXPECT_EQ(m_viewer->renders.size(), renders + 1);
    EXPECT_FALSE(m_viewer->renders.last().scrollToEnd);
    EXPECT_EQ(model().exchanges().size(), 6);
    // An unknown exchange and an unknown action are both ignored: the count stays where the
    // deletion left it.
    model().handle(QStringLiteral("delete"), QStringLiteral("no such"));
    model().handle(QStringLiteral("unknown"), QStringLiteral("E1"));
    EXPECT_EQ(m_viewer->renders.size(), renders + 1);

    model().newConversation();
    EXPECT_TRUE(m_viewer->renders.last().entries.isEmpty());
    // An empty conversation has no session yet, hence no folder to resolve links against.
    EXPECT_EQ(m_viewer->renders.last().baseUrl, std::nullopt);
    EXPECT_EQ(m_viewer->renders.last().placeholder,
        QStringLiteral("Ask a question about what you're reading. Ctrl+Return sends."));
}

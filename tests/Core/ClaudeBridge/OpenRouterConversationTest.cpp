/*
 * Checks how a conversation becomes the list of messages sent to OpenRouter. The system text comes
 * first, then a question and an answer for each answered exchange, then the new question with its
 * context and attachments. Context that was already sent is replaced by a short reference, and a
 * set of seen contents carries that knowledge from one message to the next. The helpers build
 * exchanges and context items, and temporary files stand for the attachments.
 */
#include "Core/ClaudeBridge/OpenRouterConversation.h"

#include "Support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Part = OpenRouterClient::Message::Part;
using Message = OpenRouterClient::Message;

// Each call makes a new id, so two items with equal content can be recognised as repeats by their
// content alone.
AskContextItem item(const QString& label, const QString& content)
{
    return { AskContextItem::newId(), AskContextItem::Kind::passage, label, content, std::nullopt };
}

AskExchange exchange(const QString& question, const QString& answer, const std::optional<QString>& contextJSON)
{
    AskExchange e;
    e.question = question;
    e.answerMarkdown = answer;
    e.contextJSON = contextJSON;
    return e;
}

// Stores the items in the encoded form an exchange keeps. The overload above takes the raw text
// instead, so a test can pass broken JSON or no context at all.
AskExchange exchange(const QString& question, const QString& answer, const QList<AskContextItem>& items)
{
    return exchange(question, answer, QString::fromUtf8(AskContextItem::encodeList(items)));
}

// value(0) gives a default part when the message has none, so a wrong message fails the comparison
// instead of stopping the program.
QString textOf(const Message& message)
{
    return message.parts.value(0).text;
}

// A file of the given size with no data written (sparse), so a 15 MB case costs nothing on disk.
QString sparseFile(const QString& path, qint64 size)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(::ftruncate(file.handle(), size), 0);
    return path;
}

} // namespace

TEST(OpenRouterConversation, QuestionAloneGivesTwoMessages)
{
    // An empty system text still gives a system message, so the question is found at the same
    // place in every conversation without history.
    const auto messages
        = OpenRouterConversation::messages(QString(), {}, {}, QStringLiteral("Who was Melchizedek?"), {});
    EXPECT_EQ(messages,
        QList<Message>({ { QStringLiteral("system"), { Part::textPart(QString()) } },
            { QStringLiteral("user"), { Part::textPart(QStringLiteral("Who was Melchizedek?")) } } }));
}

TEST(OpenRouterConversation, UserTextBlocksAndReferences)
{
    // userText both reads and extends this set. The first item adds its content, so the second,
    // with the same content under another label, shrinks to a reference.
    QSet<QString> seen;
    // The label stands between double quotes in the opening tag, so its own double quotes become
    // single ones there. The reference line is ordinary text and keeps them. The content is
    // trimmed for display.
    EXPECT_EQ(OpenRouterConversation::userText(QStringLiteral("Why?"),
                  { item(QStringLiteral("Reading: \"Romans\" 5"), QStringLiteral("\n  5:1 Peace with God.  \n")),
                      item(QStringLiteral("Same \"again\""), QStringLiteral("\n  5:1 Peace with God.  \n")) },
                  seen),
        QStringLiteral("<context label=\"Reading: 'Romans' 5\">\n"
                       "5:1 Peace with God.\n"
                       "</context>\n"
                       "\n"
                       "(Context \"Same \"again\"\": same as earlier in this conversation.)\n"
                       "\n"
                       "Question:\n"
                       "Why?"));
    EXPECT_EQ(seen, QSet<QString>({ QStringLiteral("\n  5:1 Peace with God.  \n") })) << "untrimmed content is the key";
}

TEST(OpenRouterConversation, HistorySendsEachContentOnceAndSkipsUnansweredExchanges)
{
    const auto notes = item(QStringLiteral("My notes"), QStringLiteral("Grace upon grace."));
    const auto onlyInUnanswered = item(QStringLiteral("Study: Law"), QStringLiteral("The law is good."));
    // Q2 has no answer and must vanish together with its context. Q4 has context that cannot be
    // decoded and Q5 has none, and both are still sent.
    const QList<AskExchange> history {
        exchange(QStringLiteral("Q1"), QStringLiteral("A1"), { notes }),
        exchange(QStringLiteral("Q2"), QString(), { onlyInUnanswered }),
        exchange(QStringLiteral("Q3"), QStringLiteral("A3"), { notes }),
        exchange(QStringLiteral("Q4"), QStringLiteral("A4"), QStringLiteral("{not json")),
        exchange(QStringLiteral("Q5"), QStringLiteral("A5"), std::nullopt),
    };
    const auto messages = OpenRouterConversation::messages(QStringLiteral("SYSTEM"), history,
        { item(QStringLiteral("Notes again"), notes.content), onlyInUnanswered }, QStringLiteral("Q6"), {});
    // The system message, two messages for each of the four answered exchanges, and the new
    // question: 1 + 2 * 4 + 1 = 10.
    ASSERT_EQ(messages.size(), 1 + 2 * 4 + 1);
    EXPECT_EQ(textOf(messages[0]), QStringLiteral("SYSTEM"));
    EXPECT_EQ(textOf(messages[1]),
        QStringLiteral("<context label=\"My notes\">\nGrace upon grace.\n</context>\n\nQuestion:\nQ1"));
    EXPECT_EQ(messages[2], Message({ QStringLiteral("assistant"), { Part::textPart(QStringLiteral("A1")) } }));
    // Index 3 is already Q3, because Q2 takes up no place. Its notes went out with Q1, so a
    // reference is enough.
    EXPECT_EQ(textOf(messages[3]),
        QStringLiteral("(Context \"My notes\": same as earlier in this conversation.)\n\nQuestion:\nQ3"));
    EXPECT_EQ(textOf(messages[5]), QStringLiteral("Q4")) << "undecodable context: the bare question";
    EXPECT_EQ(textOf(messages[7]), QStringLiteral("Q5"));
    // Here the two rules meet: the notes were sent with Q1 and are just referred to, but the study
    // text belonged to the skipped Q2, so the model has not seen it yet.
    EXPECT_EQ(textOf(messages[9]),
        QStringLiteral("(Context \"Notes again\": same as earlier in this conversation.)\n\n"
                       "<context label=\"Study: Law\">\nThe law is good.\n</context>\n\nQuestion:\nQ6"))
        << "an item only an unanswered exchange carried is sent in full";
    // Roles must alternate after the system message, with questions at odd places and answers at
    // even ones. Skipping half an exchange would break this.
    for (int i = 1; i < messages.size(); ++i)
        EXPECT_EQ(messages[i].role, i % 2 ? QStringLiteral("user") : QStringLiteral("assistant"));
}

TEST(OpenRouterConversation, AttachmentsByExtensionAndSize)
{
    auto dir = TestSupport::makeTempDir();
    auto write = [&](const QString& name, const QByteArray& bytes) {
        const QString path = dir->filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(path);
    };
    // Five of the nine are sent, in the order given: three images and two PDF files, with
    // upper-case extensions accepted. The text file, the file without extension, the missing one
    // and the one of 15,000,000 bytes are left out without an error.
    const QList<QUrl> attachments {
        write(QStringLiteral("PHOTO.JPG"), "jpg"),
        write(QStringLiteral("map.jpeg"), "jp"),
        write(QStringLiteral("diagram.webp"), "w"),
        write(QStringLiteral("Commentary on Romans.PDF"), "%PDF"),
        write(QStringLiteral("notes.txt"), "text"),
        write(QStringLiteral("noextension"), "x"),
        QUrl::fromLocalFile(dir->filePath(QStringLiteral("missing.png"))),
        QUrl::fromLocalFile(sparseFile(dir->filePath(QStringLiteral("huge.pdf")), 15'000'000)),
        QUrl::fromLocalFile(sparseFile(dir->filePath(QStringLiteral("largest.pdf")), 14'999'999)),
    };
    const auto messages = OpenRouterConversation::messages(QString(), {}, {}, QStringLiteral("Q"), attachments);
    const QList<Part> parts = messages.last().parts;
    ASSERT_EQ(parts.size(), 6);
    EXPECT_EQ(parts[0], Part::textPart(QStringLiteral("Q")));
    // Three bytes, "jpg", fill one Base64 group and need no padding. The two bytes of "jp" below
    // end in one "=", and the single "w" in two. Both jpg and jpeg give the type image/jpeg.
    EXPECT_EQ(parts[1], Part::image(QStringLiteral("data:image/jpeg;base64,anBn")));
    EXPECT_EQ(parts[2], Part::image(QStringLiteral("data:image/jpeg;base64,anA=")));
    EXPECT_EQ(parts[3], Part::image(QStringLiteral("data:image/webp;base64,dw==")));
    EXPECT_EQ(parts[4],
        Part::file(QStringLiteral("Commentary on Romans.PDF"), QStringLiteral("data:application/pdf;base64,JVBERg==")));
    // This part is compared field by field, so a failure does not print 20 million characters.
    EXPECT_EQ(parts[5].kind, Part::Kind::file);
    EXPECT_EQ(parts[5].name, QStringLiteral("largest.pdf"));
    const QString prefix = QStringLiteral("data:application/pdf;base64,");
    // 14,999,999 bytes are 4,999,999 groups of three and two bytes over, so 5,000,000 groups of
    // four characters. One byte more would reach the size that is refused.
    EXPECT_EQ(parts[5].dataURL.size(), prefix.size() + 20'000'000) << "14,999,999 bytes in Base64, padded";
    EXPECT_TRUE(parts[5].dataURL.endsWith(QLatin1Char('='))) << "padded, no line breaks";
    EXPECT_FALSE(parts[5].dataURL.contains(QLatin1Char('\n')));
}

/*
 * Keeps the folder tree the tool works in and composes the texts it is given. The root holds one
 * CLAUDE.md shared by all sessions, and each session has its own assets and context folders below
 * sessions/. prepare() creates those folders and rewrites the instructions, writeContext() stores
 * the context items and returns their paths, and prompt() lists such paths for the tool to read.
 * Both writing methods check the session id before touching the disk, since it becomes a folder
 * name.
 */
#include "Core/ClaudeBridge/ClaudeWorkspace.h"

#include "Core/Import/VersionIdentity.h"
#include "Core/Store/TextCharacters.h"
#include "Core/Support/BundleResources.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

constexpr int kSlugCharacters = 40;
constexpr qsizetype kMaxNameBytes = 255;

QString resourcesOr(const QString& dir)
{
    return dir.isEmpty() ? BundleResources::directory() : dir;
}

// mkpath() creates missing parents and succeeds when the folder already exists, so this can be
// repeated for the same session.
Status makeFolder(const QString& path)
{
    if (QDir().mkpath(path))
        return {};
    return fail(QStringLiteral("The folder %1 could not be created.").arg(QDir::toNativeSeparators(path)));
}

// QSaveFile writes to a temporary file and puts it in place only on commit(), so a failed write
// leaves an existing file as it was. A short write counts as a failure as well.
Status writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return fail(QStringLiteral("The file %1 could not be written (%2).")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    return {};
}

} // namespace

ClaudeWorkspace::ClaudeWorkspace(QString root, QString resourcesDir)
    : m_root(std::move(root))
    , m_resourcesDir(resourcesOr(resourcesDir))
{
}

// The id must be exactly one path component: "a/b" would become two nested folders, and ".." would
// lead out of sessions/. The backslash is refused because it separates folders on Windows.
Status ClaudeWorkspace::checkSessionId(const QString& sessionId)
{
    const bool unusable = sessionId.isEmpty() || sessionId == QLatin1String(".") || sessionId == QLatin1String("..")
        || sessionId.contains(QLatin1Char('/')) || sessionId.contains(QLatin1Char('\\'))
        || sessionId.contains(QChar(u'\0'));
    if (unusable)
        return fail(QStringLiteral("The conversation's id can't name a folder, so its files were not written."));
    return {};
}

// Only joins the path and checks nothing; callers that write run checkSessionId() first.
QString ClaudeWorkspace::sessionDir(const QString& sessionId) const
{
    return QDir(m_root).filePath(QStringLiteral("sessions/") + sessionId);
}

Status ClaudeWorkspace::prepare(const QString& sessionId, const ClaudeSettings& settings) const
{
    if (auto checked = checkSessionId(sessionId); !checked)
        return checked;
    const QDir session(sessionDir(sessionId));
    for (const char* folder : { "assets", "context" }) {
        if (auto made = makeFolder(session.filePath(QLatin1String(folder))); !made)
            return made;
    }
    // Composed anew on each call and stored at the root, so the settings of the latest prepare()
    // apply to every session there.
    const QString instructions = composeClaudeMD(settings, AIProvider::claudeCode, m_resourcesDir);
    return writeAtomically(QDir(m_root).filePath(QStringLiteral("CLAUDE.md")), instructions.toUtf8());
}

QString ClaudeWorkspace::contextFileName(int exchangeIndex, int itemNumber, const QString& label)
{
    // Cuts by grapheme, not by QChar, so a letter is never parted from its marks.
    QStringList characters = TextCharacters::graphemes(VersionIdentity::slug(label)).mid(0, kSlugCharacters);
    // Exchange 3, item 1 gives "03-01-". Two digits are a minimum width: 100 is written in full,
    // and such names no longer sort in numeric order as text.
    const QString prefix = QString::asprintf("%02d-%02d-", exchangeIndex, itemNumber);
    // Prefix and suffix together take at most 27 bytes even for extreme numbers, so the loop below
    // ends before the list runs out of characters to remove.
    const QString suffix = QStringLiteral(".md");
    // Letters with many marks (pointed Hebrew) take up to a dozen bytes each: a name must stay within the file
    // system's 255 bytes, or the question could not be asked at all.
    while ((prefix + characters.join(QString()) + suffix).toUtf8().size() > kMaxNameBytes)
        characters.removeLast();
    return prefix + characters.join(QString()) + suffix;
}

// Creates the context folder itself, so it doesn't depend on prepare() having run. The first
// failure ends the call, and files written before it stay on disk.
Result<QStringList> ClaudeWorkspace::writeContext(
    const QList<AskContextItem>& items, const QString& sessionId, int exchangeIndex) const
{
    if (auto checked = checkSessionId(sessionId); !checked)
        return fail(checked.error());
    const QString contextDir = QDir(sessionDir(sessionId)).filePath(QStringLiteral("context"));
    if (auto made = makeFolder(contextDir); !made)
        return fail(made.error());
    QStringList paths;
    int number = 0;
    for (const AskContextItem& item : items) {
        // The number rises with every item, so two items with the same label still get different
        // files within one exchange. Writing the same exchange again replaces files whose names
        // come out the same.
        const QString name = contextFileName(exchangeIndex, ++number, item.label);
        if (auto written = writeAtomically(QDir(contextDir).filePath(name), item.content.toUtf8()); !written)
            return fail(written.error());
        // Paths are relative to the workspace root and use forward slashes, the same form in which
        // prompt() names the session folder.
        paths << QStringLiteral("sessions/") + sessionId + QStringLiteral("/context/") + name;
    }
    return paths;
}

// An unreadable file and invalid UTF-8 both give an empty text, which composeClaudeMD() then
// leaves out.
QString ClaudeWorkspace::presetText(const QString& name, const QString& resourcesDir)
{
    QFile file(QDir(resourcesOr(resourcesDir)).filePath(QStringLiteral("claude/") + name + QStringLiteral(".md")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The declared type matters: decode() returns a lazy object, and converting it to QString does
    // the decoding that hasError() reports on below.
    const QString text = decoder.decode(file.readAll());
    return decoder.hasError() ? QString() : text;
}

QString ClaudeWorkspace::composeClaudeMD(
    const ClaudeSettings& settings, AIProvider provider, const QString& resourcesDir)
{
    const QString dir = resourcesOr(resourcesDir);
    return composeClaudeMD(settings, provider, [&dir](const QString& name) { return presetText(name, dir); });
}

// Pieces go from general to specific: base, the "api" text for OpenRouter only, the preset, then
// the user's additions. The texts come from a callback, so the order and joining don't depend on
// where they are stored.
QString ClaudeWorkspace::composeClaudeMD(
    const ClaudeSettings& settings, AIProvider provider, const std::function<QString(const QString&)>& text)
{
    QStringList pieces { text(QStringLiteral("base")) };
    if (provider == AIProvider::openRouter)
        pieces << text(QStringLiteral("api"));
    pieces << text(ClaudePresets::rawValue(settings.preset));
    const QString additions = settings.userAdditions.trimmed();
    if (!additions.isEmpty())
        pieces << QStringLiteral("## User additions\n\n") + additions;
    // Without this, an empty piece would leave a doubled gap between its neighbours. If no piece
    // remains, the result is a single newline.
    pieces.removeIf([](const QString& piece) { return piece.isEmpty(); });
    return pieces.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
}

// The empty strings added to the list become blank lines that set off the inline context and the
// question. The question comes last and is passed on unchanged.
QString ClaudeWorkspace::prompt(const QString& question, const QString& sessionId, const QStringList& contextPaths,
    const std::optional<QString>& inlineContext)
{
    QStringList lines { QStringLiteral("Your session folder is `sessions/") + sessionId
        + QStringLiteral("/` (save any images in `sessions/") + sessionId + QStringLiteral("/assets/`).") };
    if (!contextPaths.isEmpty()) {
        lines << QStringLiteral("Read these context files first:");
        for (const QString& path : contextPaths)
            lines << QStringLiteral("- `") + path + QLatin1Char('`');
    }
    if (inlineContext && !inlineContext->isEmpty())
        lines << QString() << *inlineContext;
    lines << QString() << QStringLiteral("Question:") << question;
    return lines.join(QLatin1Char('\n'));
}

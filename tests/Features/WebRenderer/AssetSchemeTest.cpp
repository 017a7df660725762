/*
 * Tests which URLs web content may load and what they lead to. AssetSchemeHandler picks a content
 * type from an extension and maps an asset URL to a file in the assets folder, or to nothing.
 * WebRequestPolicy decides from the URL and the resource type together, using a list of folders
 * and two switches. The files sit in temporary folders, with links and similar names placed so
 * that a careless path comparison would accept them.
 */
#include "Features/WebRenderer/AssetSchemeHandler.h"
#include "Features/WebRenderer/WebRequestPolicy.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// A failed open returns from this helper only, and the test goes on. The file is closed on return,
// so the bytes are written before the caller looks the path up.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(AssetSchemeHandler, MimeTypesByExtension)
{
    // Case doesn't matter, and an unlisted or empty extension falls back to the general binary
    // type.
    const struct
    {
        const char* extension;
        const char* mime;
    } cases[] = { { "png", "image/png" }, { "PNG", "image/png" }, { "jpg", "image/jpeg" }, { "JPEG", "image/jpeg" },
        { "gif", "image/gif" }, { "webp", "image/webp" }, { "svg", "image/svg+xml" }, { "pdf", "application/pdf" },
        { "tiff", "application/octet-stream" }, { "", "application/octet-stream" } };
    for (const auto& c : cases)
        EXPECT_EQ(AssetSchemeHandler::mimeType(QLatin1String(c.extension)), QLatin1String(c.mime)) << c.extension;
}

TEST(AssetSchemeHandler, ResolvesOnlyFilesInsideTheAssetsFolder)
{
    auto dir = TestSupport::makeTempDir();
    const QString assets = dir->filePath(QStringLiteral("assets"));
    QDir().mkpath(assets);
    write(assets + QStringLiteral("/x.png"), "png");
    write(assets + QStringLiteral("/Upper.PNG"), "png");
    write(assets + QStringLiteral("/noext"), "");
    // Exists beside the assets folder, so refusing link.png or %2e%2e%2fsecret.png, the encoded
    // ../secret.png, can't be put down to a missing file.
    write(dir->filePath(QStringLiteral("secret.png")), "secret");
    QDir().mkpath(assets + QStringLiteral("/folder.png"));
    QFile::link(dir->filePath(QStringLiteral("secret.png")), assets + QStringLiteral("/link.png"));

    const struct
    {
        const char* url;
        const char* file; // nullptr: refused
    } cases[] = {
        { "asset://x.png?v=2#top", "x.png" },
        { "asset://folder/x.png", "x.png" },
        { "asset://upper.png", "Upper.PNG" }, // the engine lower-cases the host
        { "asset://a/b/UPPER.png", "Upper.PNG" },
        { "asset://noext", "noext" },
        { "asset:///x.png", "x.png" },
        { "asset://", nullptr },
        { "asset://..", nullptr },
        { "asset:///", nullptr },
        { "asset://x/..", nullptr },
        { "asset://missing.png", nullptr },
        { "asset://folder.png", nullptr }, // a folder
        { "asset://link.png", nullptr }, // a link leading out of the folder
        { "asset://x/%2e%2e%2fsecret.png", nullptr },
    };
    for (const auto& c : cases) {
        const auto resolved = AssetSchemeHandler::resolve(QUrl(QLatin1String(c.url)), assets);
        if (c.file) {
            ASSERT_TRUE(resolved) << c.url;
            // Compares names only, so it doesn't matter how the folder part of the path is
            // spelled.
            EXPECT_EQ(QFileInfo(*resolved).fileName(), QLatin1String(c.file)) << c.url;
        } else {
            EXPECT_FALSE(resolved) << c.url << " gave " << (resolved ? resolved->toStdString() : "");
        }
    }
    // Here the assets folder itself doesn't exist, which must give a refusal as well.
    EXPECT_FALSE(
        AssetSchemeHandler::resolve(QUrl(QStringLiteral("asset://x.png")), dir->filePath(QStringLiteral("none"))));
}

TEST(WebRequestPolicy, AllowsOnlyItsFoldersAssetsAndTiles)
{
    auto dir = TestSupport::makeTempDir();
    const QString web = dir->filePath(QStringLiteral("web"));
    QDir().mkpath(web);
    write(web + QStringLiteral("/page.html"), "x");
    // Its path starts with the same characters as the web folder's, so a plain prefix test without
    // a separator would let it through.
    write(dir->filePath(QStringLiteral("webby.html")), "x");
    QFile::link(dir->filePath(QStringLiteral("webby.html")), web + QStringLiteral("/out.html"));
    using Type = QWebEngineUrlRequestInfo::ResourceType;
    // The two policies share a folder and differ only in the switches, so a different answer for
    // the same URL comes from those.
    WebRequestPolicy reader({ { web }, false, false });
    WebRequestPolicy viewer({ { web }, true, true });
    const auto file = [&](const QString& path) { return QUrl::fromLocalFile(path); };

    EXPECT_TRUE(reader.allows(file(web + QStringLiteral("/page.html")), Type::ResourceTypeMainFrame));
    EXPECT_FALSE(reader.allows(file(dir->filePath(QStringLiteral("webby.html"))), Type::ResourceTypeScript));
    EXPECT_FALSE(reader.allows(file(web + QStringLiteral("/out.html")), Type::ResourceTypeScript));
    EXPECT_FALSE(reader.allows(file(QStringLiteral("/etc/hostname")), Type::ResourceTypeXhr));
    EXPECT_FALSE(reader.allows(QUrl(QStringLiteral("asset://x.png")), Type::ResourceTypeImage));
    EXPECT_TRUE(viewer.allows(QUrl(QStringLiteral("asset://x.png")), Type::ResourceTypeImage));
    EXPECT_TRUE(reader.allows(QUrl(QStringLiteral("data:image/png;base64,AA==")), Type::ResourceTypeImage));
    const QUrl tile(QStringLiteral("https://tile.openstreetmap.org/8/152/104.png"));
    EXPECT_FALSE(reader.allows(tile, Type::ResourceTypeImage));
    EXPECT_TRUE(viewer.allows(tile, Type::ResourceTypeImage));
    // The allowed tile is an image, from the tile host, over https. This refusal and the two after
    // it each break just one of these conditions: the type, the host, then the scheme.
    EXPECT_FALSE(viewer.allows(tile, Type::ResourceTypeScript));
    EXPECT_FALSE(viewer.allows(QUrl(QStringLiteral("https://example.org/a.png")), Type::ResourceTypeImage));
    EXPECT_FALSE(
        viewer.allows(QUrl(QStringLiteral("http://tile.openstreetmap.org/1/1/1.png")), Type::ResourceTypeImage));
}

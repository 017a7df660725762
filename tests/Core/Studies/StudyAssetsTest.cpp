/*
 * Copies the images named in a Study's Markdown from a session folder into the assets folder, then
 * checks the rewritten text, the asset records and the bytes on disk. Each test starts from a
 * fresh temporary tree: import() calls StudyAssets::importImages with the fixture's paths, and the
 * small helpers read both folders back. expectUntouched() covers the refusals, where neither text
 * nor disk may change. It needs an empty assets folder, so within a test it has to come before an
 * import that succeeds.
 */
#include "Core/Studies/StudyAssets.h"

#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// A copy of the fixture session folder (assets/map.png, assets/Temple.PNG, assets/diagram) beside an assets folder
// of the data root and a file outside both.
class StudyImages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = TestSupport::makeTempDir();
        session = m_dir->filePath(QStringLiteral("claude-workspace/sessions/S1"));
        // SetUp does not create this folder, so a successful import has to cope with its absence.
        assets = m_dir->filePath(QStringLiteral("assets"));
        // Lies in claude-workspace, two levels above S1, so a path, URL or link has to leave the
        // session folder to reach it.
        outside = m_dir->filePath(QStringLiteral("claude-workspace/secret.png"));
        const QString fixture = TestSupport::fixture(QStringLiteral("studies/session/assets"));
        // QFile::copy does not create folders, so the target has to be there before the loop.
        ASSERT_TRUE(QDir().mkpath(session + QStringLiteral("/assets")));
        for (const QString& name : QDir(fixture).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(fixture + u'/' + name, session + QStringLiteral("/assets/") + name));
        QFile secret(outside);
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write("a key, a document");
    }

    StudyAssets::Copied import(const QString& markdown) const
    {
        return StudyAssets::importImages(markdown, session, assets);
    }
    // Hidden and system entries are listed too, so a leftover dot file or a dangling link would
    // also be noticed. A folder that does not exist gives an empty list.
    QStringList assetFiles() const { return QDir(assets).entryList(QDir::Files | QDir::Hidden | QDir::System); }
    QByteArray sessionBytes(const QString& relative) const { return TestSupport::readFile(session + u'/' + relative); }
    QByteArray assetBytes(const AssetRecord& asset) const
    {
        // The recorded name is joined straight to the folder, so this also shows that the record
        // and the file on disk agree.
        return TestSupport::readFile(assets + u'/' + asset.filename);
    }

    // The text is returned unchanged and nothing is copied.
    void expectUntouched(const QString& markdown) const
    {
        const auto copied = import(markdown);
        EXPECT_EQ(copied.markdown, markdown);
        EXPECT_TRUE(copied.assets.isEmpty());
        EXPECT_TRUE(assetFiles().isEmpty()) << assetFiles().join(u' ').toStdString();
    }

    // Owns the tree on disk. QTemporaryDir removes it when destroyed, so the paths below are good
    // for one test.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString session;
    QString assets;
    QString outside;
};

TEST_F(StudyImages, RelativeImageIsCopiedUnderANewName)
{
    const auto copied = import(QStringLiteral("See the map:\n\n![Gibeon and Jerusalem](assets/map.png \"A map\")\n"));
    ASSERT_EQ(copied.assets.size(), 1);
    const AssetRecord& asset = copied.assets.first();
    // The id is a UUID in capitals without braces. The file name is the same id in lower case plus
    // the extension, so nothing of the old name map.png remains except its ending.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(asset.id)
                    .hasMatch());
    EXPECT_EQ(asset.filename, asset.id.toLower() + QStringLiteral(".png"));
    EXPECT_EQ(asset.mime, QStringLiteral("image/png"));
    // No caption line follows the image, so both optional fields stay unset.
    EXPECT_FALSE(asset.sourceUrl);
    EXPECT_FALSE(asset.attribution);
    EXPECT_TRUE(asset.createdAt.isValid());
    // The title is not kept.
    EXPECT_EQ(copied.markdown,
        QStringLiteral("See the map:\n\n![Gibeon and Jerusalem](asset://") + asset.filename + QStringLiteral(")\n"));
    // The session's file is read after the import, so it must have been copied and not moved.
    EXPECT_EQ(assetBytes(asset), sessionBytes(QStringLiteral("assets/map.png")));
}

TEST_F(StudyImages, AddressesThatNeedNoCopyStay)
{
    expectUntouched(QStringLiteral("![a](asset://x.png) ![b](http://example.org/b.png) ![c](https://example.org/c.png) "
                                   "![d](data:image/png;base64,AAAA)"));
    const QString text = QStringLiteral("![map](assets/map.png)");
    // Without a session there is no folder to read a relative path against, so the text stays
    // although map.png exists in the fixture.
    const auto copied = StudyAssets::importImages(text, std::nullopt, assets);
    EXPECT_EQ(copied.markdown, text);
    EXPECT_TRUE(copied.assets.isEmpty());
}

TEST_F(StudyImages, OnlyFilesInsideTheSessionFolderAreCopied)
{
    expectUntouched(QStringLiteral("![up](../secret.png)"));
    // Cleaned up, this path is ../secret.png again, so its first part alone does not show that it
    // leaves the folder.
    expectUntouched(QStringLiteral("![up](assets/../../secret.png)"));
    // This file exists, and file URLs as such are accepted at the end of this test, so the refusal
    // has to come from where the file lies.
    expectUntouched(QStringLiteral("![abs](") + QUrl::fromLocalFile(outside).toString() + u')');
    expectUntouched(QStringLiteral("![missing](assets/none.png)"));
    // The path exists and lies inside the session, but it is a folder and not a file.
    expectUntouched(QStringLiteral("![folder](assets)"));

    const auto copied = import(QStringLiteral("![inside](")
        + QUrl::fromLocalFile(session + QStringLiteral("/assets/map.png")).toString() + u')');
    ASSERT_EQ(copied.assets.size(), 1);
    EXPECT_EQ(assetBytes(copied.assets.first()), sessionBytes(QStringLiteral("assets/map.png")));
}

// The assistant writes the session folder: a link it leaves there must not carry a file from elsewhere into the
// assets, where it would be served and backed up.
TEST_F(StudyImages, LinksLeadingOutOfTheSessionFolderAreNotFollowed)
{
    // One link stands for a file and the other for a folder in the middle of a path. As text, both
    // addresses stay inside the session; they have to be resolved to show where they end.
    ASSERT_TRUE(QFile::link(outside, session + QStringLiteral("/assets/leak.png")));
    ASSERT_TRUE(QFile::link(m_dir->filePath(QStringLiteral("claude-workspace")), session + QStringLiteral("/up")));
    expectUntouched(QStringLiteral("![leak](assets/leak.png)"));
    expectUntouched(QStringLiteral("![leak](up/secret.png)"));
    // The same link as a file URL, since the rule has to hold for both ways of writing an address.
    expectUntouched(QStringLiteral("![leak](")
        + QUrl::fromLocalFile(session + QStringLiteral("/assets/leak.png")).toString() + u')');

    // A link that stays inside the folder is fine.
    ASSERT_TRUE(QFile::link(session + QStringLiteral("/assets/map.png"), session + QStringLiteral("/alias.png")));
    const auto copied = import(QStringLiteral("![alias](alias.png)"));
    ASSERT_EQ(copied.assets.size(), 1);
    EXPECT_EQ(assetBytes(copied.assets.first()), sessionBytes(QStringLiteral("assets/map.png")));
}

TEST_F(StudyImages, CaptionLineGivesSourceAndAttribution)
{
    const QString caption = QStringLiteral(
        "*Source: Wikimedia Commons, https://commons.wikimedia.org/wiki/File:Gibeon.png (CC BY-SA 4.0)*");
    // A blank line before the caption and blanks around it do not matter: it is still found, and
    // the attribution comes out without the blanks and without the asterisks of the emphasis.
    auto copied = import(QStringLiteral("![map](assets/map.png)\n\n  ") + caption + QStringLiteral("  \nMore."));
    ASSERT_EQ(copied.assets.size(), 1);
    // The address ends at the blank, so the licence in brackets is part of the attribution but not
    // of the URL.
    EXPECT_EQ(copied.assets[0].sourceUrl, QStringLiteral("https://commons.wikimedia.org/wiki/File:Gibeon.png"));
    EXPECT_EQ(copied.assets[0].attribution,
        QStringLiteral("Source: Wikimedia Commons, https://commons.wikimedia.org/wiki/File:Gibeon.png (CC BY-SA 4.0)"));
    // The caption stays in the text as it was.
    EXPECT_TRUE(copied.markdown.contains(caption));

    // A caption directly below the image counts as well. It holds no address, so the attribution
    // is set and sourceUrl is not.
    copied = import(QStringLiteral("![map](assets/map.png)\n*Source: the author*"));
    ASSERT_EQ(copied.assets.size(), 1);
    EXPECT_FALSE(copied.assets[0].sourceUrl);
    EXPECT_EQ(copied.assets[0].attribution, QStringLiteral("Source: the author"));

    // With other text on the image's line, the line below is not taken as its caption. The image
    // is still copied.
    copied = import(QStringLiteral("![map](assets/map.png) on its own line\n*Source: the author*"));
    ASSERT_EQ(copied.assets.size(), 1);
    EXPECT_FALSE(copied.assets[0].attribution);
}

TEST_F(StudyImages, ExtensionIsLowerCasedOrImg)
{
    // Temple.PNG gets .png and the matching type. diagram has no extension, so it gets .img and
    // the general type for binary data.
    const auto copied = import(QStringLiteral("![t](assets/Temple.PNG)\n![d](assets/diagram)"));
    ASSERT_EQ(copied.assets.size(), 2);
    EXPECT_TRUE(copied.assets[0].filename.endsWith(QStringLiteral(".png")));
    EXPECT_EQ(copied.assets[0].mime, QStringLiteral("image/png"));
    EXPECT_TRUE(copied.assets[1].filename.endsWith(QStringLiteral(".img")));
    EXPECT_EQ(copied.assets[1].mime, QStringLiteral("application/octet-stream"));
}

TEST_F(StudyImages, SeveralImagesComeBackInTextOrder)
{
    // Four images, of which the second is a web address and gets no record. Records 0, 1 and 2
    // therefore belong to the first, third and fourth image.
    const QString text
        = QStringLiteral("![one](assets/map.png) and "
                         "![skip](https://example.org/x.png)\n![two](assets/Temple.PNG)\n\n![three](assets/map.png)");
    const auto copied = import(text);
    ASSERT_EQ(copied.assets.size(), 3);
    // The new names are not known beforehand, so the expected text is built from the records.
    // Records in another order would put the names in the wrong places and fail here.
    EXPECT_EQ(copied.markdown,
        QStringLiteral(
            "![one](asset://%1) and ![skip](https://example.org/x.png)\n![two](asset://%2)\n\n![three](asset://%3)")
            .arg(copied.assets[0].filename, copied.assets[1].filename, copied.assets[2].filename));
    EXPECT_EQ(assetBytes(copied.assets[1]), sessionBytes(QStringLiteral("assets/Temple.PNG")));
    // The same file twice is two assets.
    EXPECT_NE(copied.assets[0].id, copied.assets[2].id);
    EXPECT_EQ(assetFiles().size(), 3);
}

} // namespace

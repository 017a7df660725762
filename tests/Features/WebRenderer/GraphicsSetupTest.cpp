/*
 * Checks the choice of software rendering and of page accessibility without depending on the
 * machine the tests run on. The functions under test take the presence of a render node, the
 * device folder and the lookup of environment variables as arguments, so each test supplies its
 * own. The one exception is the last check, which reads the real environment of this process.
 */
#include "Features/WebRenderer/GraphicsSetup.h"
#include "Features/WebRenderer/PageAccessibility.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <string>

using Variable = GraphicsSetup::Variable;

// The lists are compared in order. In the fourth case there is no render node and the lookup
// answers true for the engine flags alone, so the Qt Quick and XCB variables remain, in that
// sequence.
TEST(GraphicsSetup, SoftwareOnlyWithoutARenderNodeAndNeverOverTheUsersChoice)
{
    const Variable quick { "QT_QUICK_BACKEND", "software" };
    const Variable xcb { "QT_XCB_GL_INTEGRATION", "none" };
    const Variable engine { "QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu" };
    struct Case
    {
        const char* name;
        bool renderNode;
        std::set<std::string> setByUser;
        QList<Variable> expected;
    };
    const Case cases[] = {
        { "a GPU: nothing changes", true, {}, {} },
        { "a GPU, whatever the user set", true, { "QT_QUICK_BACKEND" }, {} },
        { "no GPU: the whole software path", false, {}, { quick, xcb, engine } },
        { "no GPU, own engine flags kept", false, { "QTWEBENGINE_CHROMIUM_FLAGS" }, { quick, xcb } },
        { "no GPU, everything set by the user", false,
            { "QT_QUICK_BACKEND", "QT_XCB_GL_INTEGRATION", "QTWEBENGINE_CHROMIUM_FLAGS" }, {} },
    };
    for (const Case& c : cases) {
        // The lookup says whether a variable is set, not what it holds: being set is enough to
        // leave it alone.
        const auto chosen
            = GraphicsSetup::choose(c.renderNode, [&](const char* name) { return c.setByUser.count(name) > 0; });
        EXPECT_EQ(chosen, c.expected) << c.name;
    }
}

// One folder is filled step by step, so each check differs from the one before by a single entry.
TEST(GraphicsSetup, RenderNodesAreTheRenderDevicesOnly)
{
    QTemporaryDir dri;
    ASSERT_TRUE(dri.isValid());
    EXPECT_FALSE(GraphicsSetup::hasRenderNode(dri.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(GraphicsSetup::hasRenderNode(dri.path())) << "an empty folder";
    QFile card(dri.filePath(QStringLiteral("card0")));
    // Opening for writing creates an empty regular file, so it is the name of the entry that is
    // tested here, not a real device.
    ASSERT_TRUE(card.open(QIODevice::WriteOnly));
    EXPECT_FALSE(GraphicsSetup::hasRenderNode(dri.path())) << "a display card without a render node";
    QFile render(dri.filePath(QStringLiteral("renderD128")));
    ASSERT_TRUE(render.open(QIODevice::WriteOnly));
    EXPECT_TRUE(GraphicsSetup::hasRenderNode(dri.path()));
}

TEST(PageAccessibility, TheEngineBuildsPageTreesUnlessTheUserSaidOtherwise)
{
    EXPECT_TRUE(PageAccessibility::shouldEnable([](const char*) { return false; }));
    EXPECT_FALSE(PageAccessibility::shouldEnable(
        [](const char* name) { return std::string(name) == PageAccessibility::kVariable; }));
    // Set in this process before the engine started.
    EXPECT_TRUE(qEnvironmentVariableIsSet(PageAccessibility::kVariable));
}

#include "Core/Store/SqliteConnection.h"
#include "GuiProcess.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"
#include "XvfbServer.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int kNotes = 12;

QString noteText(int index)
{
    return QStringLiteral("Note %1").arg(index, 2, 10, QLatin1Char('0'));
}

// A library with notes on John 3:1 to 3:12 and nothing else.
void makeLibraryWithNotes(const QString& root, const QStringList& environment)
{
    const auto created = TestSupport::runVerdanth({ QStringLiteral("--import") }, environment, 60000);
    ASSERT_EQ(created.exitCode, 0);
    auto db = SqliteConnection::open(root + QStringLiteral("/library.sqlite"));
    ASSERT_TRUE(db) << db.error().message.toStdString();
    for (int i = 1; i <= kNotes; ++i) {
        const Status inserted
            = (*db)->exec(QStringLiteral("INSERT INTO verse_note VALUES ('N%1', 'JHN', 3, %1, 3, %1, '%2', "
                                         "'2020-01-01 00:00:00.000', '2020-01-01 00:00:00.000')")
                              .arg(i)
                              .arg(noteText(i)));
        ASSERT_TRUE(inserted.ok()) << inserted.error().message.toStdString();
    }
}

// The notes whose text is no longer what was planted, as "id=text".
QStringList changedNotes(const QString& root)
{
    auto db = SqliteConnection::open(root + QStringLiteral("/library.sqlite"), SqliteConnection::Mode::ReadOnly);
    if (!db)
        return { QStringLiteral("unreadable: ") + db.error().message };
    auto rows = (*db)->textColumn(QStringLiteral("SELECT id || '=' || markdown FROM verse_note ORDER BY id"));
    if (!rows)
        return { QStringLiteral("unreadable: ") + rows.error().message };
    QStringList changed;
    for (const QString& row : *rows) {
        const int index = row.section(QLatin1Char('='), 0, 0).mid(1).toInt();
        if (row.section(QLatin1Char('='), 1) != noteText(index))
            changed << row;
    }
    return changed;
}

struct Geometry
{
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometryOf(const XvfbServer& x, const QString& window)
{
    Geometry g;
    const QString shell = x.xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window });
    for (const QString& line : shell.split(QLatin1Char('\n'))) {
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QLatin1String("X=")))
            g.x = value;
        else if (line.startsWith(QLatin1String("Y=")))
            g.y = value;
        else if (line.startsWith(QLatin1String("WIDTH=")))
            g.width = value;
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            g.height = value;
    }
    return g;
}

void click(const XvfbServer& x, int atX, int atY)
{
    x.xdotool({ QStringLiteral("mousemove"), QString::number(atX), QString::number(atY), QStringLiteral("click"),
        QStringLiteral("1") });
}

// The X primary selection, read as another program would.
QString primarySelection(const XvfbServer& x)
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.remove(QStringLiteral("XAUTHORITY"));
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(VERDANTH_SELECTION_PROBE), QStringList());
    if (!probe.waitForFinished(60000))
        return {};
    return QString::fromUtf8(probe.readAllStandardOutput());
}

} // namespace

// A logout or `kill` a moment after typing in a note, before the autosave: the signal goes through the quit path,
// which stores the note as Ctrl+Q does, instead of the process dying with the typing. The typing is known to have
// reached the program (it selects the line it typed, which the test reads back) and, with an autosave delay of an
// hour, known not to be stored yet however slow the machine.
TEST(QuitOnSignal, SigtermWithinTheAutosaveDelayKeepsTheTyping)
{
    XvfbServer x;
    ASSERT_TRUE(x.isRunning());
    auto dir = TestSupport::makeTempDir();
    const QString root = dir->filePath(QStringLiteral("lib"));
    GuiProcess app(root,
        x.environment()
            + QStringList { QStringLiteral("VERDANTH_TRACE_LAUNCH=1"), QStringLiteral("VERDANTH_NO_ONBOARDING=1"),
                QStringLiteral("VERDANTH_NOTE_SAVE_DELAY_MS=3600000") });
    makeLibraryWithNotes(root, app.environment());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForLog(QStringLiteral("window appeared"))) << app.log().toStdString();
    const QString window = x.waitForWindow(QStringLiteral("Verdanth$"));
    ASSERT_FALSE(window.isEmpty());
    x.xdotool({ QStringLiteral("windowfocus"), window });
    ASSERT_TRUE(x.waitForFocus(window));

    // Open a note from the list of annotations (any of them: the list fills the middle of the dialog).
    x.xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+shift+a") });
    const QString index = x.waitForWindow(QStringLiteral("^Annotations$"));
    ASSERT_FALSE(index.isEmpty()) << app.log().toStdString();
    const Geometry list = geometryOf(x, index);
    click(x, list.x + list.width / 2, list.y + list.height / 2);
    ASSERT_EVENTUALLY(x.xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                    QStringLiteral("^Annotations$") })
                          .isEmpty(),
        30000);

    // Click into the note's text in the inspector at the window's right, type a word and select the line (the
    // selection tells that the keys arrived, and which note it is).
    const Geometry main = geometryOf(x, window);
    click(x, main.x + main.width - 120, main.y + main.height / 2);
    x.xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+End") });
    x.xdotool({ QStringLiteral("type"), QStringLiteral(" alpha") });
    x.xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+shift+Home") });
    const QRegularExpression typedLine(QStringLiteral("^Note (\\d\\d) alpha$"));
    ASSERT_EVENTUALLY(typedLine.match(primarySelection(x)).hasMatch(), 30000);
    const QString typed = primarySelection(x);
    const QString id = QStringLiteral("N%1").arg(typedLine.match(typed).captured(1).toInt());
    ASSERT_EQ(changedNotes(root), QStringList()) << "stored before the signal";
    app.process().terminate();

    ASSERT_TRUE(app.process().waitForFinished(30000)) << "still running after SIGTERM";
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit) << "died on the signal";
    EXPECT_EQ(app.process().exitCode(), 0);
    EXPECT_EQ(changedNotes(root), QStringList { id + QLatin1Char('=') + typed });
    EXPECT_TRUE(app.log().contains(QStringLiteral("[INFO] Quitting on SIGTERM")));
}

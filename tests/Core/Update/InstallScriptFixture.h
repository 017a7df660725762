#pragma once

#include "Core/Update/UpdateScript.h"

#include "ReleaseFixture.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

inline const QString kId = QStringLiteral("org.verdanth.Verdanth");

// A fake install beside a data root, and the real script run by dash with its seven arguments.
class InstallScript : public testing::Test
{
public:
    void SetUp() override
    {
        m_dir = TestSupport::makeTempDir();
        // Blanks and both quotes in every path the script is given.
        m_root = m_dir->filePath(QStringLiteral("it's a \"data\" root"));
        setInstallFolder(m_dir->filePath(QStringLiteral("My Programs/Verdanth 'one'")));
        m_staged = m_root + QStringLiteral("/updates/1.5-30/app/Verdanth 1.5");
        ReleaseFixture::writeInstallTree(m_staged, ReleaseInfo { kId, QStringLiteral("1.5"), QStringLiteral("30") });
        QFile data(m_staged + QStringLiteral("/share/verdanth/data.txt"));
        ASSERT_TRUE(data.open(QIODevice::WriteOnly | QIODevice::Truncate));
        data.write("new data\n");
        data.close();
        m_stagedListing = ReleaseFixture::treeListing(m_staged);
        m_arguments.pid = exitedPid();
        m_arguments.staged = m_staged;
        m_arguments.log = m_root + QStringLiteral("/logs/update.log");
        m_arguments.marker = UpdateInstaller::failureMarker(m_root + QStringLiteral("/updates"));
        m_arguments.journal = UpdateInstaller::journalFile(m_root + QStringLiteral("/updates"));
        QDir().mkpath(m_root + QStringLiteral("/logs"));
        m_script = m_root + QStringLiteral("/updates/install.sh");
        QFile script(m_script);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(UpdateInstaller::script().toUtf8());
    }

    void setInstallFolder(const QString& folder)
    {
        m_current = folder;
        ReleaseFixture::writeInstallTree(m_current, ReleaseInfo { kId, QStringLiteral("1.4"), QStringLiteral("27") });
        m_currentListing = ReleaseFixture::treeListing(m_current);
        m_arguments.current = m_current;
    }

    // The id of a child that has ended and been reaped.
    static qint64 exitedPid()
    {
        QProcess child;
        child.start(QStringLiteral("/bin/true"), QStringList());
        const qint64 pid = child.processId();
        child.waitForFinished();
        return pid;
    }

    // Starts the script; `path` goes first on PATH (for stand-in tools); `stopAt` names the step where the script
    // kills itself.
    std::unique_ptr<QProcess> start(bool relaunch, const QString& path = QString(), const QString& stopAt = QString())
    {
        m_arguments.relaunch = relaunch;
        auto process = std::make_unique<QProcess>();
        auto environment = QProcessEnvironment::systemEnvironment();
        if (!path.isEmpty())
            environment.insert(
                QStringLiteral("PATH"), path + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        if (!stopAt.isEmpty())
            environment.insert(QStringLiteral("VERDANTH_INSTALL_STOP_AT"), stopAt);
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral("/usr/bin/dash"), QStringList { m_script } + m_arguments.list());
        return process;
    }

    // The exit status of a script run to its end, or -1 when it was killed.
    static int finish(QProcess& process, int timeoutMs = 60000)
    {
        EXPECT_TRUE(process.waitForFinished(timeoutMs));
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    int run(bool relaunch, const QString& path = QString(), const QString& stopAt = QString())
    {
        auto process = start(relaunch, path, stopAt);
        return finish(*process);
    }

    QString log() const { return QString::fromUtf8(TestSupport::readFile(m_arguments.log)); }
    QString marker() const { return QString::fromUtf8(TestSupport::readFile(m_arguments.marker)); }
    QString sibling() const { return UpdateInstaller::swapFolder(m_current); }

    // A stand-in for a tool that runs `action` when its first path argument is `refused` (by default: fails),
    // else runs the real one. In `action`, "$a" is that argument and "$@" all of them.
    QString standIn(const QString& tool, const QString& refused, const QString& action = QString())
    {
        const QString folder = m_dir->filePath(QStringLiteral("bin"));
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + tool;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The refused path lies in a file beside the stand-in: the paths carry quotes of both kinds.
        QFile refusedFile(path + QStringLiteral(".refused"));
        EXPECT_TRUE(refusedFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        refusedFile.write(refused.toUtf8());
        refusedFile.close();
        const QString refusal
            = action.isEmpty() ? QStringLiteral("echo \"%1: refused\" >&2; exit 1").arg(tool) : action;
        file.write(QStringLiteral("#!/bin/sh\nrefused=\"$(cat \"$0.refused\")\"\n"
                                  "for a in \"$@\"; do case \"$a\" in -*) ;; *) [ \"$a\" = \"$refused\" ] && "
                                  "{ %2; }; break ;; esac; done\nexec /bin/%1 \"$@\"\n")
                       .arg(tool, refusal)
                       .toUtf8());
        file.close();
        file.setPermissions(QFile::Permissions(0x7755));
        return folder;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    QString m_current;
    QString m_staged;
    QString m_script;
    QString m_currentListing;
    QString m_stagedListing;
    UpdateInstaller::ScriptArguments m_arguments;
};

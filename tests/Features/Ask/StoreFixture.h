#pragma once

#include "Core/Store/AppDatabase.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "ShellTestEnvironment.h"
#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

// A store over a temporary library, with no tool to find and no key unless a test provides them, and the lines
// it logs from here on.
class StoreFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = TestSupport::makeTempDir();
        auto opened = AppDatabase::open(AppPaths(m_dir->filePath(QStringLiteral("library"))));
        ASSERT_TRUE(opened.ok()) << opened.error().message.toStdString();
        m_database = *opened;
        m_logStart = ShellTestEnvironment::logText().size();
    }

    // Lines logged since the test began, without their time stamps ("INFO Ask AI check: …").
    QStringList loggedLines() const
    {
        QStringList lines;
        const QString text = ShellTestEnvironment::logText().mid(m_logStart);
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype level = line.indexOf(QStringLiteral(" ["));
            lines << line.mid(level + 2).replace(QStringLiteral("] "), QStringLiteral(" "));
        }
        return lines;
    }

    std::optional<QJsonValue> storedRow() const
    {
        auto row = m_database->settingJson(QStringLiteral("claude.settings"));
        return row ? *row : std::nullopt;
    }

    static QString writeExecutable(const QString& path, const QByteArray& script)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    ScopedEnv m_noTool { "VERDANTH_CLAUDE_CLI", "none" };
    ScopedEnv m_noKey { "VERDANTH_OPENROUTER_KEY", nullptr };
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<AppDatabase> m_database;
    qsizetype m_logStart = 0;
};

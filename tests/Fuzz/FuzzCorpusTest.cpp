#include "FuzzEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>

namespace {

QString corpusFolder(const char* target)
{
    return QStringLiteral(VERDANTH_TEST_SOURCE_DIR "/tests/fixtures/fuzz/") + QString::fromUtf8(target);
}

class FuzzCorpus : public testing::TestWithParam<FuzzTarget>
{
};

// Every seed and every input that once crashed runs through the same entry function as the fuzzer; a crash or a
// sanitizer finding here means a fixed fault came back.
TEST_P(FuzzCorpus, ReplaysEveryFile)
{
    const FuzzTarget& target = GetParam();
    const QFileInfoList files = QDir(corpusFolder(target.name)).entryInfoList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << "no corpus for " << target.name;
    for (const QFileInfo& info : files) {
        SCOPED_TRACE(info.fileName().toStdString());
        QFile file(info.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_LE(size_t(bytes.size()), target.maxInputBytes) << "a corpus file the target would ignore";
        target.run(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, testing::ValuesIn(fuzzTargets()),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

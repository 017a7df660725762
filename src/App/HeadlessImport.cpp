#include "App/HeadlessImport.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Support/AppPaths.h"

#include <QFileInfo>

#include <cstdio>

namespace {

void printLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fputs(bytes.constData(), stdout);
}

} // namespace

int32_t HeadlessImport::run(const QStringList& files, bool reimport)
{
    Q_UNUSED(reimport);
    auto database = AppDatabase::open(AppPaths::shared());
    if (!database) {
        printLine(QStringLiteral("Could not open library: ") + database.error().message);
        return 2;
    }
    if (files.isEmpty())
        return 0;
    bool failed = false;
    for (const QString& file : files) {
        printLine(QFileInfo(file).fileName() + QStringLiteral(": FAILED — ")
            + QStringLiteral("Importing is not available in this build."));
        failed = true;
    }
    return failed ? 1 : 0;
}

#include "Features/SelfTest/SelfTestRunner.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/AppPaths.h"

#include <cstdio>

int32_t SelfTestRunner::runHeadless()
{
    auto database = AppDatabase::open(AppPaths::shared());
    if (!database) {
        const QByteArray line = "FAIL  Could not open database: " + database.error().message.toUtf8() + '\n';
        std::fputs(line.constData(), stdout);
        return 2;
    }
    AppLog::info(QStringLiteral("Headless self-test finished: passed"));
    return 0;
}

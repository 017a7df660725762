/*
 * Turns the argument list into one run mode: the headless self-test wins over an import, an import
 * over the test host, and the window remains.
 */
#include "App/LaunchOptions.h"

LaunchOptions LaunchOptions::parse(const QStringList& arguments, bool unitTestHost)
{
    LaunchOptions options;
    options.selfTestSwitch = arguments.contains(QLatin1String("--self-test"));
    options.reimport = arguments.contains(QLatin1String("--reimport"));
    const qsizetype importAt = arguments.indexOf(QLatin1String("--import"));
    if (options.selfTestSwitch && arguments.contains(QLatin1String("--headless"))) {
        options.mode = Mode::HeadlessSelfTest;
    } else if (importAt >= 0) {
        options.mode = Mode::HeadlessImport;
        // Switches may stand between files: "--import a.epub --reimport b.epub" yields both files.
        for (qsizetype i = importAt + 1; i < arguments.size(); ++i) {
            if (!arguments[i].startsWith(QLatin1String("--")))
                options.files << arguments[i];
        }
    } else if (unitTestHost) {
        options.mode = Mode::TestHost;
    }
    return options;
}

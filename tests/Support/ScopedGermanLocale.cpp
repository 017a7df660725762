/*
 * Remembers the current C locale, points the C library at a folder with the compiled German one,
 * and then switches Qt as well. A number printed through both decides whether the switch counts as
 * active. An early return leaves it inactive, and the destructor still restores both locales.
 */
#include "Support/ScopedGermanLocale.h"

#include "Support/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

namespace {

// Compiled by the build; compiled here (once per process, a few seconds) only when the build's copy is missing.
const QString& compiledLocales()
{
    // Static, so a locale compiled here serves later scopes too and is removed only at process
    // exit.
    static QTemporaryDir dir;
    static const QString folder = [] {
        const QString built = QStringLiteral(VERDANTH_TEST_LOCALES);
        if (QFileInfo(built + QStringLiteral("/de_DE.utf8/LC_NUMERIC")).exists())
            return built;
        const QString path = dir.filePath(QStringLiteral("locales"));
        return TestSupport::compileGermanLocale(path) ? path : QString();
    }();
    return folder;
}

} // namespace

ScopedGermanLocale::ScopedGermanLocale()
{
    // A null locale only asks for the current one. The text is copied because the next setlocale
    // call may overwrite it.
    if (const char* current = std::setlocale(LC_ALL, nullptr))
        m_oldCLocale = current;
    const QString& folder = compiledLocales();
    if (folder.isEmpty())
        return;
    // Must come before setlocale, which reads LOCPATH when it looks for the locale's files.
    qputenv("LOCPATH", folder.toLocal8Bit());
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        ADD_FAILURE() << "The compiled German locale did not load";
        return;
    }
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Both sides are checked, since the C library and Qt format numbers independently: 1.5 has to
    // come out as 1,5 from each.
    m_active = QByteArray(probe) == "1,5" && QLocale().toString(1.5) == QStringLiteral("1,5");
    EXPECT_TRUE(m_active) << "the German locale did not switch number formatting: " << probe;
}

ScopedGermanLocale::~ScopedGermanLocale()
{
    std::setlocale(LC_ALL, m_oldCLocale.isEmpty() ? "C" : m_oldCLocale.constData());
    QLocale::setDefault(m_oldQtLocale);
    qunsetenv("LOCPATH");
}

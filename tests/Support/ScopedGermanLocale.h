#pragma once

#include <QLocale>
#include <QString>

// Switches this process to German (decimal comma) for a scope: the C library through a privately compiled
// de_DE.UTF-8 and LOCPATH, and Qt's default locale. Restores both at the end. Fails the calling test when the
// locale cannot be made; active() says whether the switch took effect.
class ScopedGermanLocale
{
public:
    ScopedGermanLocale();
    ~ScopedGermanLocale();
    ScopedGermanLocale(const ScopedGermanLocale&) = delete;
    ScopedGermanLocale& operator=(const ScopedGermanLocale&) = delete;

    bool active() const { return m_active; }

private:
    bool m_active = false;
    QByteArray m_oldCLocale;
    QLocale m_oldQtLocale;
};

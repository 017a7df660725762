/*
 * Switches the whole application between the platform's own look and a dark Fusion one as the
 * desktop's colour preference changes. The constructor saves the platform's palette and style
 * name, then apply() compares the wanted state with m_darkApplied. A difference swaps style and
 * palette together; without one, widgets are only told to look at their colours again.
 */
#include "App/DesktopPalette.h"

#include "Features/Environment/DesktopColorScheme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

// A QApplication must exist by now. The platform's look has to be saved before the first apply(),
// which may replace it.
DesktopPalette::DesktopPalette(DesktopColorScheme* scheme, QObject* parent)
    : QObject(parent)
    , m_scheme(scheme)
    , m_platformPalette(QApplication::palette())
    , m_platformStyle(QApplication::style()->name())
{
    connect(m_scheme, &DesktopColorScheme::preferenceChanged, this, &DesktopPalette::apply);
    apply();
}

QPalette DesktopPalette::darkPalette()
{
    const QColor window(0x35, 0x35, 0x35);
    const QColor base(0x2a, 0x2a, 0x2a);
    const QColor text(0xee, 0xee, 0xee);
    const QColor disabled(0x80, 0x80, 0x80);
    const QColor accent(0x2f, 0x7f, 0xd8);
    QPalette p(window);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ToolTipBase, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x42, 0x42, 0x42));
    p.setColor(QPalette::Mid, QColor(0x28, 0x28, 0x28));
    p.setColor(QPalette::Dark, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x5a, 0xa8, 0xff));
    p.setColor(QPalette::LinkVisited, QColor(0xa0, 0x8c, 0xff));
    // Setting a role without a group writes all groups, so the Disabled shades must follow the
    // calls above or be overwritten.
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x50, 0x50, 0x50));
    return p;
}

void DesktopPalette::apply()
{
    // Lightness runs from 0 to 255. The saved palette is tested, not the current one: the dark
    // Window colour 0x35 (53) would otherwise pass for a dark platform and undo itself at the next
    // change.
    const bool platformDark = m_platformPalette.color(QPalette::Window).lightness() < 128;
    const bool wantDark = m_scheme->preference() == ColorScheme::dark && !platformDark;
    if (wantDark != m_darkApplied) {
        m_darkApplied = wantDark;
        if (wantDark) {
            QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
            QApplication::setPalette(darkPalette());
        } else {
            // QApplication deletes the style it replaces, so the way back creates the platform's
            // style anew from its name.
            if (QApplication::style()->name() != m_platformStyle)
                QApplication::setStyle(m_platformStyle);
            QApplication::setPalette(m_platformPalette);
        }
        return;
    }
    // The palette stays, yet "System" may now mean the other scheme: the reader views look again.
    for (QWidget* widget : QApplication::allWidgets()) {
        QEvent changed(QEvent::ApplicationPaletteChange);
        QCoreApplication::sendEvent(widget, &changed);
    }
}

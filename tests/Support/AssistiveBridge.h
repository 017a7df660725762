#pragma once

#include <QAccessible>
#include <QList>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

// Tests of what a screen reader is told, event by event. Qt sends its accessibility events only while its
// screen-reader bridge is switched on, which the offscreen platform never does: these tests run in their own ctest
// entry (verdanth_add_assistive) on a real X server with a private AT-SPI bus, and skip in the offscreen run.
namespace AssistiveBridge {

// Whether the bridge came on; it does so once it has found the accessibility bus.
inline bool live()
{
    return QTest::qWaitFor(
        [] { return QAccessible::isActive(); }, qEnvironmentVariableIsSet("VERDANTH_ASSISTIVE_BUS") ? 30000 : 0);
}

// The name of each element that was given the focus, in order, while it lives; and, among them, each move of a
// text caret or selection ("caret <name>"), which a screen reader takes as a quiet change of focus when it comes
// before the focus event. The events go to this record instead of the bus.
class FocusRecord
{
public:
    FocusRecord()
    {
        names().clear();
        sequence().clear();
        QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            const bool focus = event->type() == QAccessible::Focus;
            if (!focus && event->type() != QAccessible::TextCaretMoved
                && event->type() != QAccessible::TextSelectionChanged)
                return;
            QAccessibleInterface* element = event->accessibleInterface();
            const QString name = element ? element->text(QAccessible::Name) : QStringLiteral("<gone>");
            if (focus)
                names() << name;
            sequence() << (focus ? name : QStringLiteral("caret ") + name);
        });
    }
    ~FocusRecord() { QAccessible::installUpdateHandler(nullptr); }
    FocusRecord(const FocusRecord&) = delete;
    FocusRecord& operator=(const FocusRecord&) = delete;

    // The element that holds a screen reader's focus now: the last one given it.
    QString last() const { return names().isEmpty() ? QString() : names().last(); }
    QString all() const { return names().join(QStringLiteral(" | ")); }
    // Focus and caret events in the order they came.
    QStringList events() const { return sequence(); }

private:
    static QStringList& names()
    {
        static QStringList list;
        return list;
    }
    static QStringList& sequence()
    {
        static QStringList list;
        return list;
    }
};

} // namespace AssistiveBridge

// Skips the test in the offscreen run; fails it where the bridge should have come on and did not.
#define REQUIRE_ASSISTIVE_BRIDGE()                                                                                     \
    do {                                                                                                               \
        if (!AssistiveBridge::live()) {                                                                                \
            if (qEnvironmentVariableIsSet("VERDANTH_ASSISTIVE_BUS"))                                                   \
                FAIL() << "the screen-reader bridge never came on";                                                    \
            GTEST_SKIP() << "needs the screen-reader bridge (ctest entry under Xvfb)";                                 \
        }                                                                                                              \
    } while (false)

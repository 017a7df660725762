/*
 * Looks for a GPU render node and, when there is none, puts the software drawing variables into
 * the environment. The decision in choose() touches neither disk nor environment, so it can be
 * tried with any combination.
 */
#include "Features/WebRenderer/GraphicsSetup.h"

#include <QDir>
#include <QtGlobal>

bool GraphicsSetup::hasRenderNode(const QString& driFolder)
{
    // Device nodes are not regular files, so QDir::System is needed to list them; a missing folder
    // gives an empty list, thus false.
    return !QDir(driFolder).entryList({ QStringLiteral("renderD*") }, QDir::System | QDir::Files).isEmpty();
}

QList<GraphicsSetup::Variable> GraphicsSetup::choose(
    bool renderNode, const std::function<bool(const char* name)>& isSet)
{
    if (renderNode)
        return {};
    const QList<Variable> software {
        { QByteArrayLiteral("QT_QUICK_BACKEND"), QByteArrayLiteral("software") },
        { QByteArrayLiteral("QT_XCB_GL_INTEGRATION"), QByteArrayLiteral("none") },
        { QByteArrayLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArrayLiteral("--disable-gpu") },
    };
    QList<Variable> chosen;
    for (const Variable& variable : software) {
        // Each variable is decided alone: if the user set QT_QUICK_BACKEND, the other two are
        // still chosen.
        if (!isSet(variable.name.constData()))
            chosen << variable;
    }
    return chosen;
}

bool GraphicsSetup::applyBeforeApplication()
{
    const bool renderNode = hasRenderNode();
    const QList<Variable> chosen = choose(renderNode, [](const char* name) { return qEnvironmentVariableIsSet(name); });
    for (const Variable& variable : chosen)
        qputenv(variable.name.constData(), variable.value);
    return !renderNode;
}

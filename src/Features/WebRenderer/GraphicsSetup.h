#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// How the web views draw, chosen before the application object exists. Without a GPU (no DRI render node) OpenGL
// is only a software rasterizer: loading it and drawing through it cost more at start and on every frame than
// Qt's own software path, and on X servers without direct rendering (Xvfb) the pages are not drawn at all. Then the
// scene graph draws in software, xcb offers no OpenGL and the engine's GPU process is off. A variable the user set
// is left as it is.
namespace GraphicsSetup {

struct Variable
{
    QByteArray name;
    QByteArray value;

    bool operator==(const Variable& other) const = default;
};

// True when the folder holds a render node ("renderD128" and so on).
bool hasRenderNode(const QString& driFolder = QStringLiteral("/dev/dri"));

// The variables to set: none with a render node; else those of the software path that isSet says are unset.
QList<Variable> choose(bool renderNode, const std::function<bool(const char* name)>& isSet);

// Sets the chosen variables in this process; true when the software path was chosen.
bool applyBeforeApplication();

} // namespace GraphicsSetup

/*
 * Strips the withheld names from a copied environment, then sets PATH, or keeps base's PATH when
 * none is given.
 */
#include "Core/ClaudeBridge/ChildEnvironment.h"

namespace ChildEnvironment {

QProcessEnvironment make(const std::optional<QString>& path, QProcessEnvironment base)
{
    for (const char* name : kWithheld)
        base.remove(QString::fromLatin1(name));
    if (path)
        base.insert(QStringLiteral("PATH"), *path);
    return base;
}

} // namespace ChildEnvironment

#pragma once

#include "Core/Support/AppPaths.h"

#include <QStringList>

// Another program's database where the library belongs, with the journal files its last writer left beside it.
namespace ForeignLibrary {

// The database's and its journal files' names in the data root, sorted.
QStringList filesBeside(const AppPaths& paths);
// Opening the library refuses the files, says why, and leaves each of them (exactly `names`) byte for byte.
void expectRefusedAndLeftAlone(const AppPaths& paths, const QStringList& names);

} // namespace ForeignLibrary

#pragma once

#include <QStringList>

#include <cstdint>

// Imports EPUB files from the command line, one result block per file on standard output.
namespace HeadlessImport {
// 0 every file imported (or none given), 1 a file failed, 2 the library did not open.
int32_t run(const QStringList& files, bool reimport);
}

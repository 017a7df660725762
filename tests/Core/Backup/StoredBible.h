#pragma once

#include "Core/Support/AppPaths.h"

#include <QByteArray>
#include <QString>

#include <memory>

class AppDatabase;

// A small Bible imported into a library, and the copy of it that the importer stores in epubs/.
struct StoredBible
{
    QString fileName; // in epubs/
    QByteArray bytes;

    // Writes the Bible `name` into `folder` and imports it; fails the calling test when the import fails.
    static StoredBible import(const std::shared_ptr<AppDatabase>& database, const AppPaths& paths,
        const QString& folder, const QString& name);
};

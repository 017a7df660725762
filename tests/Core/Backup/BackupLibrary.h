#pragma once

#include "Core/Support/AppPaths.h"
#include "Core/Support/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class AppDatabase;

// Libraries for the backup tests and bench: the real Bibles imported, then notes, Studies with passages, saved
// images and setting rows written as the application stores them.
namespace BackupLibrary {

struct Content
{
    int notes = 3;
    int studies = 2;
    int assetFiles = 2;
    qint64 assetBytes = 4096;
};

// Imports the EPUB files (eng-kjv.epub and pg10-images-3.epub of the shared test data) into the library.
Status importBibles(const std::shared_ptr<AppDatabase>& database, const AppPaths& paths, const QStringList& epubs);
// Adds the notes, Studies (each citing a few passages and one asset) and asset files.
Status addAnnotations(const std::shared_ptr<AppDatabase>& database, const AppPaths& paths, const Content& content);

// A digest of every row of every table, in rowid order, and the list of tables: equal digests, equal rows.
Result<QByteArray> rowsDigest(const QString& databaseFile);
// A digest of every file's name and bytes below the folder (empty folder: a fixed value).
QByteArray folderDigest(const QString& folder);

} // namespace BackupLibrary

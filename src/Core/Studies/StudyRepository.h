#pragma once

#include "Core/Canon/ChapterRef.h"
#include "Core/Studies/Study.h"
#include "Core/Support/Result.h"

#include <QList>

#include <memory>
#include <optional>

class AppDatabase;

// The store of Studies, their passage links and their saved images. A small value over the library database;
// synchronous on the caller's thread, one read or one write transaction per call. Every successful save or
// delete queues one "Verdanth.studiesChanged" on the application bus, after the write has returned; a failed one
// posts none.
class StudyRepository
{
public:
    // Saved images live in the assets folder of the process's data root.
    explicit StudyRepository(std::shared_ptr<AppDatabase> database);
    StudyRepository(std::shared_ptr<AppDatabase> database, QString assetsDir);

    // Every Study, the most recently updated first.
    Result<QList<Study>> studies() const;
    Result<std::optional<Study>> study(const QString& id) const;
    // The passages of one Study, in saved order.
    Result<QList<StudyRef>> refs(const QString& studyId) const;
    // Every passage of every Study, in saved order.
    Result<QList<StudyRef>> allRefs() const;
    // The Studies linked to any of the chapters (by book and chapter alone), each once, the newest first.
    Result<QList<Study>> studies(const QList<ChapterRef>& chapters) const;

    // Updates the Study's row, else inserts it; replaces its links (once per canonical text, under the Study's id)
    // and adds links to the assets, keeping earlier ones. All or nothing.
    Status save(const Study& study, const QList<StudyRef>& refs, const QStringList& assetIds) const;
    // Removes the Study with its links, and the assets no other Study links to with their files. An unknown id
    // deletes nothing and still announces a change.
    Status deleteStudy(const QString& id) const;
    // Inserts the asset row; announces nothing.
    Status addAsset(const AssetRecord& asset) const;
    // Takes back the images of a save that did not go through: of the given assets, each that no Study links to
    // loses its row (when it has one) and its file. Announces nothing.
    Status forgetAssets(const QList<AssetRecord>& assets) const;

    const QString& assetsDir() const { return m_assetsDir; }

private:
    void removeAssetFiles(const QStringList& filenames) const;

    std::shared_ptr<AppDatabase> m_database;
    QString m_assetsDir;
};

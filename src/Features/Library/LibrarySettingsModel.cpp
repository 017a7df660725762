/*
 * Holds the state of the Library tab and announces each change by signal, so the view reads it
 * back and opens the dialogs itself. A reload replaces the versions, the book counts and the
 * default together, and runs again whenever the import center reports a new library revision.
 * Opening a report or asking for a removal only stores the version concerned; the actual work
 * starts on confirmation. The selection is kept as an id and is looked up in the current list each
 * time.
 */
#include "Features/Library/LibrarySettingsModel.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/Store/StoredEpubPath.h"
#include "Features/Library/ByteCountText.h"
#include "Features/Library/ImportCenter.h"

#include <QFileInfo>

QString LibrarySettingsModel::label(Pane pane)
{
    return pane == Pane::Installed ? QStringLiteral("Installed") : QStringLiteral("Available");
}

LibrarySettingsModel::LibrarySettingsModel(
    std::shared_ptr<AppDatabase> database, ImportCenter& importCenter, AppPaths paths, QObject* parent)
    : QObject(parent)
    , m_database(std::move(database))
    , m_importCenter(importCenter)
    , m_paths(std::move(paths))
{
    // Nothing is read at construction: the lists stay empty until the first reload. The import
    // center is held by reference and has to outlive this object.
    connect(&m_importCenter, &ImportCenter::libraryRevisionChanged, this, &LibrarySettingsModel::reload);
}

void LibrarySettingsModel::reload()
{
    const ScriptureRepository repository(m_database);
    auto versions = repository.versions();
    m_versions = versions ? std::move(versions).value() : std::vector<VersionRecord>();
    // Cleared first so that removed versions leave no count behind.
    m_bookCounts.clear();
    for (const VersionRecord& version : m_versions) {
        auto books = repository.books(version.id);
        m_bookCounts.insert(version.id, books ? int(books->size()) : 0);
    }
    auto stored = m_database->setting<QString>(QLatin1String(kDefaultVersionKey));
    // There are two layers here: whether the read succeeded, and whether it found a value. Failing
    // either one leaves no default.
    m_defaultId = stored ? *stored : std::nullopt;
    // Both signals wait until all members are updated, so a slot of the first already sees the new
    // default. The selection is left alone, even if its version is gone.
    Q_EMIT versionsChanged();
    Q_EMIT defaultChanged();
}

void LibrarySettingsModel::setSelection(const std::optional<QString>& id)
{
    // Stops the echo when the view selects the table row for an id that is already selected here.
    if (id == m_selection)
        return;
    m_selection = id;
    Q_EMIT selectionChanged();
}

std::optional<VersionRecord> LibrarySettingsModel::version(const QString& id) const
{
    for (const VersionRecord& version : m_versions) {
        if (version.id == id)
            return version;
    }
    return std::nullopt;
}

std::optional<VersionRecord> LibrarySettingsModel::selected() const
{
    return m_selection ? version(*m_selection) : std::nullopt;
}

void LibrarySettingsModel::setPane(Pane pane)
{
    if (pane == m_pane)
        return;
    m_pane = pane;
    Q_EMIT paneChanged();
}

QString LibrarySettingsModel::size(const VersionRecord& version) const
{
    if (!version.epubPath)
        return QStringLiteral("\u2014");
    // Only a file directly inside epubs/ counts: a stored path is outside input after a restore.
    auto path = StoredEpubPath::resolve(m_paths, *version.epubPath);
    if (!path)
        return QStringLiteral("\u2014");
    // The size is read from disk on each call, so it follows changes to the file without a reload.
    const QFileInfo info(*path);
    if (!info.isFile())
        return QStringLiteral("\u2014");
    return ByteCountText::fileSize(info.size());
}

bool LibrarySettingsModel::isFileMissing(const VersionRecord& version) const
{
    return StoredEpubPath::isMissing(m_paths, version);
}

// With no default stored, the comparison with the id is true and Set as Default stays enabled.
// Re-import gets its ellipsis only when it will first ask for a file.
QList<LibrarySettingsModel::Action> LibrarySettingsModel::actions(const VersionRecord& version) const
{
    return {
        { Action::Kind::ImportReport, QStringLiteral("Import Report\u2026") },
        { Action::Kind::SetAsDefault, QStringLiteral("Set as Default"), m_defaultId != version.id },
        { Action::Kind::Reimport,
            isFileMissing(version) ? QStringLiteral("Re-import\u2026") : QStringLiteral("Re-import") },
        { Action::Kind::Remove, QStringLiteral("Remove\u2026"), true, true },
    };
}

void LibrarySettingsModel::trigger(Action::Kind kind, const VersionRecord& version)
{
    switch (kind) {
    case Action::Kind::ImportReport:
        m_reportVersion = version;
        Q_EMIT reportVersionChanged();
        break;
    case Action::Kind::SetAsDefault:
        setAsDefault(version);
        break;
    case Action::Kind::Reimport:
        // Checked again at this moment, since the file may have gone after the title was built.
        // Without a picker, or when the picker returns an empty path, nothing is started.
        if (!isFileMissing(version)) {
            (void)m_importCenter.reimport(version);
        } else if (m_pickReimportFile) {
            if (const QString file = m_pickReimportFile(version); !file.isEmpty())
                (void)m_importCenter.reimport(version, file);
        }
        break;
    case Action::Kind::Remove:
        m_removing = version;
        Q_EMIT removingChanged();
        break;
    }
}

void LibrarySettingsModel::setAsDefault(const VersionRecord& version)
{
    if (m_defaultId == version.id)
        return;
    // The marker follows the stored row: a failed write leaves both where they were.
    if (!m_database->setSetting(QLatin1String(kDefaultVersionKey), version.id))
        return;
    m_defaultId = version.id;
    Q_EMIT defaultChanged();
}

void LibrarySettingsModel::closeReport()
{
    // Makes a second close harmless: no signal goes out when no report is open.
    if (!m_reportVersion)
        return;
    m_reportVersion.reset();
    Q_EMIT reportVersionChanged();
}

QString LibrarySettingsModel::removalTitle() const
{
    return m_removing ? QStringLiteral("Remove %1?").arg(m_removing->title) : QString();
}

void LibrarySettingsModel::confirmRemoval()
{
    if (!m_removing)
        return;
    // The copy outlives the reset, and the pending removal is cleared before the import center is
    // called, so anything that reacts during the call finds no open confirmation.
    const VersionRecord version = *m_removing;
    m_removing.reset();
    m_importCenter.remove(version);
    Q_EMIT removingChanged();
}

void LibrarySettingsModel::cancelRemoval()
{
    if (!m_removing)
        return;
    m_removing.reset();
    Q_EMIT removingChanged();
}

void LibrarySettingsModel::importFiles(const QStringList& paths)
{
    if (!paths.isEmpty())
        m_importCenter.importFiles(paths);
}

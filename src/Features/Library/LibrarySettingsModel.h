#pragma once

#include "Core/Store/VersionRecord.h"
#include "Core/Support/AppPaths.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppDatabase;
class ImportCenter;

// The state behind the Library settings tab: the installed versions with their book counts and stored sizes, the
// default version, the selection, and the version whose report sheet or removal confirmation is open. Reads the
// library synchronously on the main thread; imports and removals go through the import center.
class LibrarySettingsModel : public QObject
{
    Q_OBJECT
public:
    enum class Pane { Installed, Available };

    // One of the four actions of a version, in the bar and in the row's menu.
    struct Action
    {
        enum class Kind { ImportReport, SetAsDefault, Reimport, Remove };
        Kind kind;
        QString title;
        bool enabled = true;
        bool destructive = false;
        friend bool operator==(const Action&, const Action&) = default;
    };

    static constexpr const char* kDefaultVersionKey = "library.defaultVersion";
    static QString label(Pane pane);

    LibrarySettingsModel(
        std::shared_ptr<AppDatabase> database, ImportCenter& importCenter, AppPaths paths, QObject* parent = nullptr);

    // Reads the versions, their book counts and the default version; failed reads give empty values. Runs when
    // the tab is shown and after every import or removal.
    void reload();

    const std::vector<VersionRecord>& versions() const { return m_versions; }
    int bookCount(const QString& versionId) const { return m_bookCounts.value(versionId, 0); }
    const std::optional<QString>& defaultId() const { return m_defaultId; }

    const std::optional<QString>& selection() const { return m_selection; }
    void setSelection(const std::optional<QString>& id);
    // The listed version with the selected id.
    std::optional<VersionRecord> selected() const;
    // The first listed version with the id.
    std::optional<VersionRecord> version(const QString& id) const;

    Pane pane() const { return m_pane; }
    void setPane(Pane pane);

    // The stored EPUB copy's size, or "—" without one.
    QString size(const VersionRecord& version) const;
    // Whether the version's stored EPUB copy is gone (deleted, lost to an interrupted import in an older release,
    // or never restored from a backup): the pane says so, and Re-import then asks for the file.
    bool isFileMissing(const VersionRecord& version) const;
    // Asks the user for the EPUB to re-import a version whose stored copy is gone; empty when none was chosen.
    using FilePicker = std::function<QString(const VersionRecord& version)>;
    void setReimportFilePicker(FilePicker picker) { m_pickReimportFile = std::move(picker); }
    QList<Action> actions(const VersionRecord& version) const;
    void trigger(Action::Kind kind, const VersionRecord& version);

    // The version whose import report sheet is open; set by the action, cleared when the sheet closes.
    const std::optional<VersionRecord>& reportVersion() const { return m_reportVersion; }
    void closeReport();

    // The version whose removal awaits confirmation.
    const std::optional<VersionRecord>& removing() const { return m_removing; }
    // "Remove <title>?"
    QString removalTitle() const;
    void confirmRemoval();
    void cancelRemoval();

    // Starts one import job per EPUB file, in the order given.
    void importFiles(const QStringList& paths);

Q_SIGNALS:
    void versionsChanged();
    void defaultChanged();
    void selectionChanged();
    void paneChanged();
    void reportVersionChanged();
    void removingChanged();

private:
    void setAsDefault(const VersionRecord& version);

    std::shared_ptr<AppDatabase> m_database;
    ImportCenter& m_importCenter;
    AppPaths m_paths;
    std::vector<VersionRecord> m_versions;
    QHash<QString, int> m_bookCounts;
    std::optional<QString> m_defaultId;
    std::optional<QString> m_selection;
    std::optional<VersionRecord> m_reportVersion;
    std::optional<VersionRecord> m_removing;
    Pane m_pane = Pane::Installed;
    FilePicker m_pickReimportFile;
};

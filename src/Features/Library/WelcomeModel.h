#pragma once

#include "Features/Library/Catalog.h"
#include "Features/Library/ImportCenter.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <memory>
#include <optional>

class AppDatabase;

// What the first-run sheet shows and does: it installs the chosen World English Bible and the KJV of the
// recommended catalogue as import jobs, makes that WEB the default version, follows the jobs row by row and
// records that onboarding was done. Main thread only; `changed` follows the import center and the choice.
class WelcomeModel : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kWebWithDCKey = "welcome.webWithDC";
    static constexpr const char* kOnboardingDoneKey = "onboarding.done";
    static constexpr const char* kDefaultVersionKey = "library.defaultVersion";

    // The status of one entry's row, in the order the sheet decides it.
    enum class Status { installed, waiting, running, failed };
    struct Row
    {
        CatalogEntry entry;
        Status status = Status::waiting;
        double progress = 0;
        QString message;
        std::optional<QUuid> jobId;
    };

    WelcomeModel(
        ImportCenter* center, std::shared_ptr<AppDatabase> database, Catalog catalog, QObject* parent = nullptr);

    // Whether the sheet opens: not with VERDANTH_NO_ONBOARDING=1, not in a unit-test host, not once onboarding
    // was done, and otherwise only over an empty library (a failed read counts as empty).
    static bool shouldShow(const std::shared_ptr<AppDatabase>& database);

    // The stored choice of the World English Bible with the deuterocanonical books; true until chosen.
    bool webWithDC() const;
    // Stores the choice; a change switches the WEB download over.
    void setWebWithDC(bool withDC);

    std::optional<CatalogEntry> chosenWeb() const;
    std::optional<CatalogEntry> otherWeb() const;
    std::optional<CatalogEntry> kjv() const;
    // The rows of the versions step: the chosen WEB, then the KJV, each when the catalogue has it.
    QList<CatalogEntry> entries() const;
    Row row(const CatalogEntry& entry) const;
    // "<abbrev> · <size> · <license>", the size in SI units or "—" when unknown.
    static QString detailLine(const CatalogEntry& entry);
    static QString sizeText(qint64 bytes);

    // Once per model: makes the chosen WEB the default version and downloads it, then the KJV.
    void startDownloads();
    bool started() const { return m_started; }
    bool isInstalled(const CatalogEntry& entry) const;
    bool allDone() const;
    // "Continue" once everything is installed, else "Continue in Background".
    QString continueTitle() const;
    void retry(const CatalogEntry& entry);

    // 0: the versions step; 1: the assistant step.
    int step() const { return m_step; }
    // Records that onboarding was done (a failed write is ignored) and moves to the assistant step.
    void continueToAssistant();

Q_SIGNALS:
    void changed();
    void stepChanged();

private:
    void switchWeb();
    std::optional<CatalogEntry> webEntry(bool withDC) const;
    void setDefaultVersion(const CatalogEntry& entry) const;

    QPointer<ImportCenter> m_center;
    std::shared_ptr<AppDatabase> m_database;
    Catalog m_catalog;
    bool m_started = false;
    int m_step = 0;
};

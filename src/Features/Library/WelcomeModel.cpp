/*
 * Turns up to two catalogue entries into import jobs and works out their state afresh from the
 * settings, the database and the import center; its own changing state is a started flag and a
 * step number. The stored choice picks the entry, the entry's id finds the installed version or
 * the job, and those decide the row's status. Changes in the center are passed on through changed,
 * after which the rows have to be read again. Database and center may each be null, and the work
 * that needs them is then skipped.
 */
#include "Features/Library/WelcomeModel.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/Support/AppPaths.h"

#include <QLocale>
#include <QSettings>

namespace {

QSettings preferences()
{
    return QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth"));
}

} // namespace

WelcomeModel::WelcomeModel(
    ImportCenter* center, std::shared_ptr<AppDatabase> database, Catalog catalog, QObject* parent)
    : QObject(parent)
    , m_center(center)
    , m_database(std::move(database))
    , m_catalog(std::move(catalog))
{
    if (m_center) {
        connect(m_center, &ImportCenter::jobsChanged, this, &WelcomeModel::changed);
        connect(m_center, &ImportCenter::libraryRevisionChanged, this, &WelcomeModel::changed);
    }
}

bool WelcomeModel::shouldShow(const std::shared_ptr<AppDatabase>& database)
{
    if (qgetenv("VERDANTH_NO_ONBOARDING") == "1")
        return false;
    if (AppPaths::isUnitTestHost())
        return false;
    if (!database)
        return false;
    // A read or decode error counts as not done.
    if (auto done = database->setting<bool>(QLatin1String(kOnboardingDoneKey)); done && done->value_or(false))
        return false;
    auto versions = ScriptureRepository(database).versions();
    return !versions || versions->empty();
}

bool WelcomeModel::webWithDC() const
{
    return preferences().value(QLatin1String(kWebWithDCKey), true).toBool();
}

void WelcomeModel::setWebWithDC(bool withDC)
{
    // Without this check, setting the value already in force would cancel nothing useful but
    // request the download again.
    if (withDC == webWithDC())
        return;
    preferences().setValue(QLatin1String(kWebWithDCKey), withDC);
    // switchWeb reads the choice back from the settings, so the new value has to be written first.
    switchWeb();
    Q_EMIT changed();
}

std::optional<CatalogEntry> WelcomeModel::webEntry(bool withDC) const
{
    return m_catalog.entry(withDC ? m_catalog.defaults.web : m_catalog.defaults.webWithoutDC);
}

std::optional<CatalogEntry> WelcomeModel::chosenWeb() const
{
    return webEntry(webWithDC());
}

std::optional<CatalogEntry> WelcomeModel::otherWeb() const
{
    return webEntry(!webWithDC());
}

std::optional<CatalogEntry> WelcomeModel::kjv() const
{
    return m_catalog.entry(m_catalog.defaults.kjv);
}

QList<CatalogEntry> WelcomeModel::entries() const
{
    QList<CatalogEntry> list;
    if (auto web = chosenWeb())
        list << *web;
    if (auto king = kjv())
        list << *king;
    return list;
}

void WelcomeModel::setDefaultVersion(const CatalogEntry& entry) const
{
    // A failed write is ignored: the reader then falls back to the first version.
    if (m_database)
        (void)m_database->setSetting(QLatin1String(kDefaultVersionKey), entry.id);
}

void WelcomeModel::startDownloads()
{
    if (m_started)
        return;
    // Set before any work, so a repeated call cannot request the downloads twice, even when no
    // entry or center was available.
    m_started = true;
    if (auto web = chosenWeb()) {
        setDefaultVersion(*web);
        if (m_center)
            (void)m_center->download(*web);
    }
    if (auto king = kjv(); king && m_center)
        (void)m_center->download(*king);
    Q_EMIT changed();
}

void WelcomeModel::switchWeb()
{
    // The choice has already flipped here, so the other entry is the one just deselected. Its job
    // is stopped only while running; a finished one is left alone, and its version stays
    // installed.
    if (auto other = otherWeb(); other && m_center) {
        if (auto job = m_center->job(other->id); job && job->state == ImportCenter::Job::State::Running) {
            m_center->cancel(job->id);
            m_center->dismiss(job->id);
        }
    }
    if (auto web = chosenWeb()) {
        setDefaultVersion(*web);
        if (m_center)
            (void)m_center->download(*web);
    }
}

bool WelcomeModel::isInstalled(const CatalogEntry& entry) const
{
    if (m_database) {
        // A failed read counts as not installed.
        if (auto version = ScriptureRepository(m_database).version(entry.id); version && version->has_value())
            return true;
    }
    if (!m_center)
        return false;
    // Asked second, so a finished job counts as installed even when the database cannot confirm
    // the version.
    const auto job = m_center->job(entry.id);
    return job && job->state == ImportCenter::Job::State::Done;
}

bool WelcomeModel::allDone() const
{
    // With no entries this is true, and the button then reads "Continue".
    const QList<CatalogEntry> list = entries();
    return std::all_of(list.cbegin(), list.cend(), [this](const CatalogEntry& entry) { return isInstalled(entry); });
}

QString WelcomeModel::continueTitle() const
{
    return allDone() ? QStringLiteral("Continue") : QStringLiteral("Continue in Background");
}

WelcomeModel::Row WelcomeModel::row(const CatalogEntry& entry) const
{
    Row row;
    row.entry = entry;
    // Being installed outranks the job: a version that is in the database shows as installed even
    // if a later job for it failed.
    if (isInstalled(entry)) {
        row.status = Status::installed;
        return row;
    }
    const auto job = m_center ? m_center->job(entry.id) : std::nullopt;
    if (!job) {
        row.status = Status::waiting;
        return row;
    }
    row.jobId = job->id;
    row.progress = job->progress;
    row.message = job->message;
    switch (job->state) {
    case ImportCenter::Job::State::Running:
        row.status = Status::running;
        break;
    case ImportCenter::Job::State::Done:
        row.status = Status::installed;
        break;
    case ImportCenter::Job::State::Failed:
    case ImportCenter::Job::State::Cancelled:
        row.status = Status::failed;
        break;
    }
    return row;
}

void WelcomeModel::retry(const CatalogEntry& entry)
{
    if (!m_center)
        return;
    if (auto job = m_center->job(entry.id))
        m_center->retry(job->id);
}

QString WelcomeModel::sizeText(qint64 bytes)
{
    if (bytes < 1)
        return QStringLiteral("—");
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString WelcomeModel::detailLine(const CatalogEntry& entry)
{
    const QString separator = QStringLiteral(" · ");
    return entry.abbrev + separator + sizeText(entry.sizeEstimate) + separator + entry.license;
}

void WelcomeModel::continueToAssistant()
{
    if (m_database)
        (void)m_database->setSetting(QLatin1String(kOnboardingDoneKey), true);
    // The done setting is written on each call, but stepChanged is emitted only on the first move
    // from 0 to 1.
    if (m_step != 1) {
        m_step = 1;
        Q_EMIT stepChanged();
    }
}

/*
 * Gives each reader test its own copy of the library, a settings store and a controller wired to a
 * recording page, along with short ways to name places and add a companion edition. Set-up builds
 * them in that order, because the later ones use the database of the first; tear-down ends the
 * controller and waits for the background reads before the library goes.
 */
#pragma once

#include "FakeReaderPage.h"
#include "ReaderLibrary.h"

#include "Core/Companion/CompanionRepository.h"
#include "Core/EPUB/Companion/CompanionSection.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Reader/ReaderSettingsStore.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

// GoogleTest finds this overload by the argument's type and uses it in failure messages, which
// then show readable text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// Prints a place as "eng-kjv PSA 23:4", or without the colon part when there is no verse.
inline void PrintTo(const ReadingPosition& p, std::ostream* os)
{
    *os << p.versionId.toStdString() << ' ' << p.bookId.toStdString() << ' ' << p.chapter;
    if (p.verse)
        *os << ':' << *p.verse;
}

// A window's reader over its own copy of the real library, with a recording page.
class ReaderFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_library = std::make_unique<ReaderLibrary>();
        // A fatal failure here makes GoogleTest skip the test body, so the tests need not check
        // the database again.
        ASSERT_TRUE(m_library->database());
        m_settings = std::make_unique<ReaderSettingsStore>(m_library->database());
        m_controller = makeController(&m_page);
    }

    void TearDown() override
    {
        // The controller may still write its waiting save, so it ends while the database is open.
        // The pool is shared and may still be reading from this library; it has to be idle before
        // the folder is removed.
        m_controller.reset();
        ReaderController::prefetchPool().waitForDone();
    }

    // Another window over the same library and settings.
    std::unique_ptr<ReaderController> makeController(FakeReaderPage** page) const
    {
        // The controller takes the page over, so the plain pointer handed back is valid only as
        // long as that controller lives.
        auto fake = std::make_unique<FakeReaderPage>();
        *page = fake.get();
        return std::make_unique<ReaderController>(m_library->database(), m_settings.get(), std::move(fake));
    }

    ReaderController& reader() { return *m_controller; }
    FakeReaderPage& page() { return *m_page; }

    static ReadingPosition place(
        const QString& version, const char* book, qint64 chapter, std::optional<qint64> verse = std::nullopt)
    {
        return ReadingPosition { version, QLatin1String(book), chapter, verse };
    }
    // Chapters are given in the version's own numbering: kjv("PSA", 23) and vulgate("PSA", 22) are
    // the same psalm.
    static ReadingPosition kjv(const char* book, qint64 chapter, std::optional<qint64> verse = std::nullopt)
    {
        return place(ReaderLibrary::kKjv, book, chapter, verse);
    }
    static ReadingPosition vulgate(const char* book, qint64 chapter, std::optional<qint64> verse = std::nullopt)
    {
        return place(ReaderLibrary::kVulgate, book, chapter, verse);
    }
    static ReadingPosition story(qint64 idx) { return place(ReaderLibrary::companionId(), "STORY", idx); }

    // Lets the read-ahead finish and hand its chapters back.
    void settlePrefetch()
    {
        // The order matters: the workers finish first, and the event loop then delivers what they
        // read.
        ReaderController::prefetchPool().waitForDone();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<ReaderLibrary> m_library;
    std::unique_ptr<ReaderSettingsStore> m_settings;
    // Owned by m_controller and not to be used after that is reset.
    FakeReaderPage* m_page = nullptr;
    std::unique_ptr<ReaderController> m_controller;
};

// A companion edition written straight into the library, for shapes the fixture lacks: story numbers with
// gaps, groups, stories without passages.
inline void addCompanion(
    const std::shared_ptr<AppDatabase>& database, const QString& id, const QList<CompanionSection>& sections)
{
    VersionRecord record;
    record.id = id;
    record.title = QStringLiteral("Gapped Tales");
    record.abbrev = QStringLiteral("GT");
    record.source = QStringLiteral("test");
    record.kind = QStringLiteral("companion");
    record.verseLevel = false;
    // This writes to the database only; a controller already running learns of the edition through
    // libraryChanged.
    const Status saved = CompanionRepository(database).save(record, sections);
    ASSERT_TRUE(saved.ok()) << saved.error().message.toStdString();
}

// Builds a story whose texts come from its title. Without spans it retells no passage, so no Bible
// chapter leads to it.
inline CompanionSection section(int idx, const QString& group, const QString& title, QList<PassageSpan> spans = {})
{
    CompanionSection s;
    s.idx = idx;
    s.groupTitle = group;
    s.title = title;
    s.html = QStringLiteral("<p class=\"p\">") + title + QStringLiteral("</p>");
    s.plainText = title + QStringLiteral(" told again.");
    s.spans = std::move(spans);
    return s;
}

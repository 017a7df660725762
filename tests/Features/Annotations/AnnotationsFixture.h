/*
 * Gives each annotations test an AnnotationsController wired to the reader that ReaderFixture sets
 * up, with helpers to seed the store by SQL, set the stored copy format and read the clipboard.
 * The controller holds a pointer to the reader, so it is built after the base SetUp and dropped
 * before the base TearDown. Inspector modes it asks for land in shownModes, oldest first. The copy
 * format lives in QSettings, outside the fixture, so a test that sets it clears it again with a
 * null string.
 */
#pragma once

#include "AnnotationsTestSupport.h"

#include "Features/Annotations/AnnotationsController.h"
#include "Reader/ReaderFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>

// A window's reader over its own copy of the real library, with the window's annotations controller.
class AnnotationsFixture : public ReaderFixture
{
protected:
    void SetUp() override
    {
        ReaderFixture::SetUp();
        m_annotations = std::make_unique<AnnotationsController>(&reader());
        m_annotations->setShowInspector([this](InspectorMode mode) { shownModes.append(mode); });
    }
    void TearDown() override
    {
        // Work still queued runs here, while the controller and the reader exist to receive it.
        QCoreApplication::processEvents();
        m_annotations.reset();
        ReaderFixture::TearDown();
    }

    AnnotationsController& annotations() { return *m_annotations; }
    const AnnotationRepository& repo() { return m_annotations->repo(); }
    Status exec(const QString& sql)
    {
        return m_library->database()->writer().writeWithoutTransaction(
            [&](SqliteConnection& db) { return db.exec(sql); });
    }

    // The made-up version ABC with Ruth 1 of three verses, in the identity numbering.
    void addRuthFixture()
    {
        // A failed ASSERT returns from this helper only; the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE(
            exec(QStringLiteral(
                     "INSERT INTO version(id, title, abbrev, source) VALUES ('abc', 'Alphabet Bible', 'ABC', 'test');"
                     "INSERT INTO version_book VALUES ('abc', 'RUT', 'Ruth', 8, 1);"
                     "INSERT INTO chapter VALUES ('abc', 'RUT', 1, '<p>Ruth one</p>');"
                     "INSERT INTO verse VALUES ('abc', 'RUT', 1, 1, 1, 1, 'A field lay fallow.');"
                     "INSERT INTO verse VALUES ('abc', 'RUT', 1, 2, 1, 2, 'The seed was sown.');"
                     "INSERT INTO verse VALUES ('abc', 'RUT', 1, 3, 1, 3, 'Rain came down.');"))
                .ok());
    }

    static void setCopyFormat(const QString& raw)
    {
        QSettings settings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth"));
        // Null means no stored preference; an empty string that is not null would be stored.
        if (raw.isNull())
            settings.remove(QLatin1String(CopyFormat::kPreferenceKey));
        else
            settings.setValue(QLatin1String(CopyFormat::kPreferenceKey), raw);
    }

    // The clipboard as another application would read it.
    static QString clipboardText()
    {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (!data)
            return {};
        // A copy that offers a second format, such as HTML, fails the test here.
        EXPECT_EQ(data->formats(), QStringList { QStringLiteral("text/plain") });
        return QString::fromUtf8(data->data(QStringLiteral("text/plain")));
    }

    static VerseRef ref(const char* book, qint64 c, qint64 v) { return VerseRef { QLatin1String(book), c, v }; }

    std::unique_ptr<AnnotationsController> m_annotations;
    QList<InspectorMode> shownModes;
};

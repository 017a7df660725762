#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class QWebEnginePage;
class QTemporaryDir;
class AppDatabase;

namespace PageHarness {

// Turns the event loop until the condition holds or the time is up; true when it held.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000);
// Evaluates a script in the page and waits for its result (invalid when none came).
QVariant evaluate(QWebEnginePage* page, const QString& script, int timeoutMs = 30000);

// The KJV of the shared test data, imported once per process into a private data root.
struct Library
{
    QString root;
    // The stored HTML of one chapter of the KJV ("" when missing).
    QString chapterHtml(const QString& bookId, int chapter) const;
};
const Library& kjv();
// The database of that library.
std::shared_ptr<AppDatabase> kjvDatabase();

// A chapter payload as the reader controller sends it.
QJsonObject chapterPayload(const QString& bookId, int chapter, const QJsonObject& extra = {});

} // namespace PageHarness

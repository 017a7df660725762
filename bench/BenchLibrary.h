#pragma once

#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Features/Reader/ReaderPage.h"
#include "Features/Reader/ReaderSettingsStore.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// A page that is ready at once and drops what it is sent.
class NullPage : public ReaderPage
{
public:
    void evaluate(const QString&, Callback) override { }
    void ready() { Q_EMIT messageReceived(QJsonObject { { QStringLiteral("type"), QStringLiteral("ready") } }); }
    // A message as the page script would post it.
    void post(const QJsonObject& message) { Q_EMIT messageReceived(message); }
};

// A library in a temporary folder, filled once by the bench that makes it; `ready` is false when opening or
// filling it failed (the reason is printed).
struct BenchLibrary
{
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<ReaderSettingsStore> settings;
    bool ready = false;

    // `fill` imports through the importer it is given and says whether every import worked.
    static BenchLibrary* make(const std::function<bool(const EPUBImporter&)>& fill);
    // Imports one file, printing why when it fails.
    static bool import(const EPUBImporter& importer, const QString& path, const EPUBImporter::Options& options = {});
};

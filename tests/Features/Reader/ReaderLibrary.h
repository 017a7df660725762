#pragma once

#include "Core/Store/AppDatabase.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A real library for reader tests: the catalogue's KJV with the Apocrypha ("eng-kjv"), Project Gutenberg's KJV
// imported with the Vulgate numbering ("pg10-images-3", so the two number the Psalms differently) and the
// companion fixture of retold stories. Imported once per test process; every test works on its own copy.
class ReaderLibrary
{
public:
    static const QString kKjv;
    static const QString kVulgate;
    static QString companionId();

    ReaderLibrary();
    ~ReaderLibrary();

    const std::shared_ptr<AppDatabase>& database() const { return m_database; }
    QString root() const;
    // Writes a setting row as raw text, as a restored backup or an older build might have left it.
    void storeRawSetting(const QString& key, const QString& json) const;
    std::optional<QString> rawSetting(const QString& key) const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<AppDatabase> m_database;
};

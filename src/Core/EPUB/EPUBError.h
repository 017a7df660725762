#pragma once

#include <QString>

// The error of a whole EPUB import. Each case carries the detail its user-facing text shows.
class EPUBError
{
public:
    enum class Kind {
        missingFile,
        notAZip,
        missingOPF,
        noBooksFound,
        notABible,
        duplicate,
        // An entry that would inflate past the reader's limit (a decompression bomb or a damaged archive).
        entryTooLarge,
        // Entries that together would inflate past the reader's limit for one reading.
        archiveTooLarge,
        // The documents of one book together past the limit of what one book may hold.
        bookTooLarge,
        // A document the markup parser could not read whole (out of memory, say); the detail is the path.
        documentUnreadable,
        // A failure of the ZIP or markup library, passed through with the library's own text.
        readFailed,
        cancelled,
    };

    static EPUBError missingFile(const QString& path) { return EPUBError(Kind::missingFile, path); }
    static EPUBError notAZip() { return EPUBError(Kind::notAZip); }
    static EPUBError missingOPF() { return EPUBError(Kind::missingOPF); }
    static EPUBError noBooksFound() { return EPUBError(Kind::noBooksFound); }
    static EPUBError notABible(int matched, int of);
    static EPUBError duplicate(const QString& existingVersionId)
    {
        return EPUBError(Kind::duplicate, existingVersionId);
    }
    static EPUBError entryTooLarge(const QString& path, qint64 limitBytes);
    static EPUBError archiveTooLarge(qint64 limitBytes);
    static EPUBError bookTooLarge(const QString& bookId, qint64 limitBytes);
    static EPUBError documentUnreadable(const QString& path, const QString& reason);
    static EPUBError readFailed(const QString& message) { return EPUBError(Kind::readFailed, message); }
    static EPUBError cancelled() { return EPUBError(Kind::cancelled); }

    Kind kind() const { return m_kind; }
    // The archive path, the existing version id, the book id or the library's message, by kind.
    const QString& detail() const { return m_detail; }
    // Why a document could not be read.
    const QString& reason() const { return m_reason; }
    int matched() const { return m_matched; }
    int of() const { return m_of; }
    qint64 limitBytes() const { return m_limit; }

    // The text shown to the user.
    QString description() const;

    bool operator==(const EPUBError& other) const = default;

private:
    explicit EPUBError(Kind kind, QString detail = {})
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

    Kind m_kind;
    QString m_detail;
    QString m_reason;
    int m_matched = 0;
    int m_of = 0;
    qint64 m_limit = 0;
};

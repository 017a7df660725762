/*
 * Builds the import errors that carry more than a kind and one detail string, and turns an error
 * of any kind into the sentence shown to the user. Each factory sets the kind through the private
 * constructor, then fills only the extra fields its kind needs; the rest keep their defaults.
 * description() reads those same fields back by kind, so a factory and its case must change
 * together.
 */
#include "Core/EPUB/EPUBError.h"

// notABible(3, 66) reads "only 3 of 66 recognised books" in the description.
EPUBError EPUBError::notABible(int matched, int of)
{
    EPUBError error(Kind::notABible);
    error.m_matched = matched;
    error.m_of = of;
    return error;
}

EPUBError EPUBError::entryTooLarge(const QString& path, qint64 limitBytes)
{
    EPUBError error(Kind::entryTooLarge, path);
    error.m_limit = limitBytes;
    return error;
}

EPUBError EPUBError::archiveTooLarge(qint64 limitBytes)
{
    EPUBError error(Kind::archiveTooLarge);
    error.m_limit = limitBytes;
    return error;
}

EPUBError EPUBError::bookTooLarge(const QString& bookId, qint64 limitBytes)
{
    EPUBError error(Kind::bookTooLarge, bookId);
    error.m_limit = limitBytes;
    return error;
}

EPUBError EPUBError::documentUnreadable(const QString& path, const QString& reason)
{
    EPUBError error(Kind::documentUnreadable, path);
    error.m_reason = reason;
    return error;
}

// Text from outside is joined with + and not put in with arg(), so a path that holds "%1" is shown
// as written.
QString EPUBError::description() const
{
    // There is no default case, so a compiler's switch warning can point out a new kind that has
    // no text.
    switch (m_kind) {
    case Kind::missingFile:
        return QStringLiteral("The EPUB is missing ") + m_detail + QLatin1Char('.');
    case Kind::notAZip:
        return QStringLiteral("The file is not a valid EPUB (it isn't a zip archive).");
    case Kind::missingOPF:
        return QStringLiteral("The EPUB has no package (OPF) file.");
    case Kind::noBooksFound:
        return QStringLiteral("No Bible books were recognised in this EPUB.");
    case Kind::notABible:
        return QStringLiteral("This EPUB doesn't follow the Bible's book, chapter and verse structure (it has no verse "
                              "numbers, and only %1 of %2 recognised books have the expected chapters). It looks like "
                              "a retelling or story Bible, so it can't be mapped reliably. Nothing was imported.")
            .arg(m_matched)
            .arg(m_of);
    case Kind::duplicate:
        return QStringLiteral("This EPUB is already installed (") + m_detail + QStringLiteral(").");
    case Kind::entryTooLarge:
        return QStringLiteral("The EPUB entry ") + m_detail + QStringLiteral(" unpacks to more than ")
            + QString::number(m_limit) + QStringLiteral(" bytes, so it was not read.");
    case Kind::archiveTooLarge:
        return QStringLiteral("The EPUB unpacks to more than ") + QString::number(m_limit)
            + QStringLiteral(" bytes in all, so it was not read.");
    case Kind::bookTooLarge:
        return QStringLiteral("The book ") + m_detail + QStringLiteral(" in this EPUB unpacks to more than ")
            + QString::number(m_limit) + QStringLiteral(" bytes, so it was not read.");
    case Kind::documentUnreadable:
        return QStringLiteral("The EPUB document ") + m_detail + QStringLiteral(" could not be read (") + m_reason
            + QStringLiteral(").");
    case Kind::readFailed:
        // The message is passed on with nothing added.
        return m_detail;
    case Kind::cancelled:
        return QStringLiteral("The import was cancelled.");
    }
    // Reached only if m_kind holds a value outside the enum.
    return {};
}

/*
 * Runs FTS5's own tokenizers on text outside any table. Creation opens an in-memory connection
 * just to reach the FTS5 API, looks the tokenizer up by name and instantiates it with its
 * arguments. Tokenizing then hands each token to the caller's function through a C callback, and
 * terms collects those tokens as strings. The object owns the connection, the function table and
 * the tokenizer instance.
 */
#include "Core/Store/FtsTokenizer.h"

#include <sqlite3.h>

namespace {

QString sqliteError(sqlite3* db, const QString& what)
{
    return what + QStringLiteral(": ") + QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
}

// FTS5 writes its API pointer through the bound address while the statement is stepped, and only
// if the type string matches. The result is null when the fts5 function does not exist.
fts5_api* ftsApi(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    return api;
}

// SQLite passes a single context pointer, so the visitor and its own context travel together.
struct Callback
{
    FtsTokenizer::Visit visit;
    void* context;
};

// The token is not NUL-terminated, hence the explicit size. Returning SQLITE_OK lets tokenizing go
// on.
int onToken(void* context, int, const char* token, int size, int start, int end)
{
    auto* callback = static_cast<Callback*>(context);
    callback->visit(callback->context, std::string_view(token, size_t(size)), start, end);
    return SQLITE_OK;
}

} // namespace

Result<std::unique_ptr<FtsTokenizer>> FtsTokenizer::verses()
{
    return create({ "unicode61", "remove_diacritics", "2" });
}

// The first element is the tokenizer's name and the rest are its arguments, so verses passes two
// arguments to "unicode61".
Result<std::unique_ptr<FtsTokenizer>> FtsTokenizer::create(const std::vector<std::string>& declaration)
{
    if (declaration.empty())
        return fail(QStringLiteral("No tokenizer named."));
    // Held from the start so that every early return below releases what has been acquired so far,
    // including the handle of a failed open.
    std::unique_ptr<FtsTokenizer> tokenizer(new FtsTokenizer());
    if (sqlite3_open_v2(":memory:", &tokenizer->m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK)
        return fail(sqliteError(tokenizer->m_db, QStringLiteral("Could not open a connection for the tokenizer")));
    fts5_api* api = ftsApi(tokenizer->m_db);
    if (!api)
        return fail(QStringLiteral("This SQLite has no FTS5."));
    void* moduleContext = nullptr;
    auto* module = new fts5_tokenizer {};
    // The table joins the object only once it is filled, so this failure path deletes it itself.
    if (api->xFindTokenizer(api, declaration.front().c_str(), &moduleContext, module) != SQLITE_OK) {
        delete module;
        return fail(QStringLiteral("FTS5 has no tokenizer \"%1\".").arg(QString::fromStdString(declaration.front())));
    }
    tokenizer->m_module = module;
    std::vector<const char*> arguments;
    for (size_t i = 1; i < declaration.size(); ++i)
        arguments.push_back(declaration[i].c_str());
    if (module->xCreate(moduleContext, arguments.data(), int(arguments.size()), &tokenizer->m_tokenizer) != SQLITE_OK)
        return fail(QStringLiteral("FTS5 refused the tokenizer's arguments."));
    return tokenizer;
}

FtsTokenizer::~FtsTokenizer()
{
    // The instance goes first, since deleting it needs the function table.
    if (m_tokenizer)
        m_module->xDelete(m_tokenizer);
    delete m_module;
    if (m_db)
        sqlite3_close(m_db);
}

Status FtsTokenizer::tokenize(std::string_view utf8, Purpose purpose, Visit visit, void* context) const
{
    Callback callback { visit, context };
    const int flags = purpose == Purpose::Document ? FTS5_TOKENIZE_DOCUMENT : FTS5_TOKENIZE_QUERY;
    const int rc = m_module->xTokenize(m_tokenizer, &callback, flags, utf8.data(), int(utf8.size()), onToken);
    if (rc != SQLITE_OK)
        return fail(QStringLiteral("The tokenizer failed: %1").arg(QString::fromUtf8(sqlite3_errstr(rc))));
    return {};
}

Result<std::vector<std::string>> FtsTokenizer::terms(std::string_view utf8, Purpose purpose) const
{
    std::vector<std::string> out;
    // Each term is copied, because the view is good only during the callback. A failure discards
    // the terms gathered so far.
    Status status = tokenize(utf8, purpose, [&out](std::string_view term, int, int) { out.emplace_back(term); });
    if (!status)
        return fail(status.error());
    return out;
}

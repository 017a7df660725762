#pragma once

#include "Features/Reader/ReaderPage.h"

#include <QJsonObject>
#include <QStringList>

#include <vector>

// Records every script the controller sends, in order; the test plays the page's side.
class FakeReaderPage : public ReaderPage
{
    Q_OBJECT
public:
    struct Call
    {
        QString script;
        Callback callback;
    };

    void evaluate(const QString& script, Callback callback = {}) override
    {
        calls.push_back(Call { script, std::move(callback) });
    }

    QStringList scripts() const
    {
        QStringList out;
        for (const Call& call : calls)
            out.append(call.script);
        return out;
    }
    // The scripts calling one page function ("renderChapter"), in order.
    QStringList scripts(const QString& function) const;
    // The JSON argument of a call script.
    static QJsonValue argument(const QString& script);
    // The argument of the last call of a function; an undefined value when there was none.
    QJsonValue lastArgument(const QString& function) const;

    void post(const QJsonObject& message) { Q_EMIT messageReceived(message); }
    void ready() { post(QJsonObject { { QStringLiteral("type"), QStringLiteral("ready") } }); }
    void reset() { Q_EMIT pageReset(); }

    std::vector<Call> calls;
};

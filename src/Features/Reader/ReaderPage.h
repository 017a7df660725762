#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

// The reader controller's side of its page: one script text evaluated at a time, and the page's messages.
// The window implements it over a web engine page; tests implement it with a recorder.
class ReaderPage : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(const QVariant& result)>;

    using QObject::QObject;
    ~ReaderPage() override = default;

    // Evaluates one script in the page, in call order; the callback, when given, gets the script's result
    // (an invalid QVariant when the script threw or the page is gone).
    virtual void evaluate(const QString& script, Callback callback = {}) = 0;

Q_SIGNALS:
    // A message posted by the page itself, already checked to be an object with a string "type".
    void messageReceived(const QJsonObject& message);
    // The page was reloaded or its render process ended: everything it showed is gone until it sends
    // "ready" again.
    void pageReset();
};

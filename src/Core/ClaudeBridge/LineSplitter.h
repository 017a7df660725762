#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// Splits a byte stream at newline bytes, before any decoding, so a character whose bytes arrive in two reads stays
// whole. Holds the unterminated rest until more bytes or the flush at the end.
class LineSplitter
{
public:
    enum class CarriageReturn { keep, drop };

    explicit LineSplitter(CarriageReturn carriageReturn = CarriageReturn::keep)
        : m_carriageReturn(carriageReturn)
    {
    }

    // The complete lines among the bytes received so far, without their newline (and without a carriage return
    // before it when told to drop it).
    QList<QByteArray> feed(QByteArrayView bytes);
    // The unterminated last line, if any; the splitter is empty afterwards.
    std::optional<QByteArray> flush();
    qsizetype pendingSize() const { return m_buffer.size(); }

private:
    QByteArray line(qsizetype from, qsizetype to) const;

    QByteArray m_buffer;
    CarriageReturn m_carriageReturn;
};

/*
 * Cuts a growing byte buffer at newline bytes: feed() appends, hands out the finished lines and
 * keeps the rest, which flush() gives out when the stream is over.
 */
#include "Core/ClaudeBridge/LineSplitter.h"

QList<QByteArray> LineSplitter::feed(QByteArrayView bytes)
{
    QList<QByteArray> lines;
    // Only the new bytes can hold a newline: the buffer never keeps one.
    qsizetype scanFrom = m_buffer.size();
    m_buffer.append(bytes);
    qsizetype start = 0;
    for (qsizetype newline = m_buffer.indexOf('\n', scanFrom); newline >= 0; newline = m_buffer.indexOf('\n', start)) {
        lines.append(line(start, newline));
        start = newline + 1;
    }
    // One removal after the loop, so the rest moves once and not once per line.
    if (start > 0)
        m_buffer.remove(0, start);
    return lines;
}

std::optional<QByteArray> LineSplitter::flush()
{
    if (m_buffer.isEmpty())
        return std::nullopt;
    QByteArray last = line(0, m_buffer.size());
    m_buffer.clear();
    return last;
}

QByteArray LineSplitter::line(qsizetype from, qsizetype to) const
{
    // Drops a single carriage return: "a\r\r\n" gives "a\r".
    if (m_carriageReturn == CarriageReturn::drop && to > from && m_buffer.at(to - 1) == '\r')
        --to;
    return m_buffer.sliced(from, to - from);
}

#pragma once

#include <QByteArray>

#include <optional>

// Passes a secret to a program this process starts without putting it in the program's environment, where every
// process it starts in turn would inherit it and /proc/<pid>/environ would show it: the secret waits in a pipe
// whose reading end the program inherits, and the environment carries only that descriptor's number.
namespace KeyHandOver {

// The longest secret passed on; a longer one, or a pipe holding more, is refused.
inline constexpr qsizetype kMaxBytes = 4096;

// The reading end of a pipe that holds `secret` and has no writer left, closed on exec (the start that hands it on
// says which child gets it); none when the secret is empty or too long, or no pipe could be made.
std::optional<int> send(const QByteArray& secret);
// Reads the secret from the descriptor named by `descriptor` (a decimal number, as send's receiver found it in its
// environment) and closes it. Refuses, without waiting, anything but a pipe of this process above standard error
// holding at most kMaxBytes with its writer gone.
std::optional<QByteArray> receive(const QByteArray& descriptor);

} // namespace KeyHandOver

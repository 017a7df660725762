#pragma once

#include <QString>

// Sizes of EPUB files as the file manager shows them: decimal (SI) units in the user's locale.
namespace ByteCountText {
// "4.4 MB"; "—" for a size below one byte (an unknown size).
QString fileSize(qint64 bytes);
} // namespace ByteCountText

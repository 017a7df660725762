#pragma once

#include <QString>

// Numbers written as C's printf writes them in the "C" locale, whatever the user's locale: a full stop as the
// decimal separator and ties rounded as printf rounds them (0.125 with two decimals gives "0.12").
namespace NumberText {
// "%.<decimals>f"
QString fixed(double value, int decimals);
} // namespace NumberText

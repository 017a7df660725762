#pragma once

#include <QString>

// One verse of a native chapter as the reader shows it: the version's own verse number and the plain text.
struct VerseLine
{
    int number = 0;
    QString text;

    bool operator==(const VerseLine&) const = default;
};

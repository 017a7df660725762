#pragma once

#include <QImage>

namespace TestSupport {

// How many pixels differ between two pictures of the same place, such as a row with and without the focus ring.
inline int differingPixels(const QImage& a, const QImage& b)
{
    int differing = 0;
    for (int y = 0; y < qMin(a.height(), b.height()); ++y) {
        for (int x = 0; x < qMin(a.width(), b.width()); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    }
    return differing;
}

} // namespace TestSupport

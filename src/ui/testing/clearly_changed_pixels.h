#pragma once

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdlib>

namespace kestrune::testing {

// How clearly two pictures of one control differ, as the keyboard's ring does between the control
// drawn with the focus and without it: the pixels whose colour changes by a clear step (a quarter
// of a channel's range). 0 when the pictures differ in size.
inline qsizetype clearlyChangedPixels(const QImage& with, const QImage& without) {
    if (with.size() != without.size())
        return 0;
    qsizetype clear = 0;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) {
            const QColor a = with.pixelColor(x, y);
            const QColor b = without.pixelColor(x, y);
            clear += std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                               std::abs(a.blue() - b.blue())}) >= 64;
        }
    return clear;
}

} // namespace kestrune::testing

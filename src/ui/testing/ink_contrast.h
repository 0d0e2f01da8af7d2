#pragma once

#include "ui/theme_palette.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <vector>

namespace kestrune::testing {

// How well what is drawn in `area` of `image` (letters, a symbol) reads on `background`: the mean
// contrast of the strongest quarter of the pixels that differ from it. The cores of strokes count,
// not their smoothed edges, nor a single light speck in a picture that is otherwise the
// background's colour. 1 when nothing is drawn there.
inline double inkContrast(const QImage& image, const QRect& area, const QColor& background) {
    std::vector<double> contrasts;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (const double contrast = contrastRatio(background, image.pixelColor(x, y)); contrast > 1.05)
                contrasts.push_back(contrast);
    if (contrasts.empty())
        return 1;
    std::sort(contrasts.begin(), contrasts.end(), std::greater<>());
    const size_t strongest = std::max<size_t>(1, contrasts.size() / 4);
    double sum = 0;
    for (size_t index = 0; index < strongest; ++index)
        sum += contrasts[index];
    return sum / double(strongest);
}

} // namespace kestrune::testing

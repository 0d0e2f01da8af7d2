#pragma once

#include <QColor>
#include <QImage>
#include <QtGlobal>
#include <optional>

namespace kestrune::testing {

// Where the thumb of a vertical scroll bar is drawn in `image` (the bar as drawn, arrows and all),
// as the eye finds it: the longest run down the middle column, between the arrow buttons (`arrows`
// pixels at each end), that stands out from the window's colour around the bar by `contrast` grey
// levels or more; the fraction of the bar's height where its middle lies (0 at the top). None when
// nothing stands out.
inline std::optional<double> drawnThumbCentre(const QImage& image, const QColor& window, int arrows,
                                              int contrast = 50) {
    const int x = image.width() / 2;
    const int background = qGray(window.rgb());
    int best = 0;
    int bestStart = 0;
    for (int y = arrows, run = 0; y < image.height() - arrows; ++y) {
        run = qAbs(qGray(image.pixel(x, y)) - background) >= contrast ? run + 1 : 0;
        if (run > best) {
            best = run;
            bestStart = y - run + 1;
        }
    }
    if (best == 0)
        return std::nullopt;
    return (bestStart + best / 2.0) / image.height();
}

} // namespace kestrune::testing

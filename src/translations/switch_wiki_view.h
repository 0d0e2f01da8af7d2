#pragma once

#include "translations/hub_page_view.h"
#include "translations/wiki_guides.h"

#include <QList>

namespace kestrune {

class AdaptiveGrid;
class SurfaceCard;

// The Switch Wiki page of the console hub: six guide cards that open their page of the community
// wiki in the default web browser. No state, no device, no network of its own.
class SwitchWikiView : public HubPageView {
    Q_OBJECT

public:
    static constexpr int maximumContentWidth = 940;
    static constexpr int minimumColumnWidth = 270;
    static constexpr int gridSpacing = 14;

    explicit SwitchWikiView(QList<WikiGuide> guides = WikiGuide::important(), QWidget* parent = nullptr);

    AdaptiveGrid* grid() const { return grid_; }
    // The guide cards in order; each is activated like a button.
    QList<QWidget*> guideCards() const;

private:
    AdaptiveGrid* grid_;
};

} // namespace kestrune

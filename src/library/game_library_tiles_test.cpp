#include "library/game_library_tiles.h"
#include "ui/testing/render_capture.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(GameLibraryTiles, ShowTheirInputsAsPlainTextWithOneAccessibleName) {
    GameFact fact(QStringLiteral("clock.fill"), QStringLiteral("Play time"), QStringLiteral("<b>2 h</b>"));
    EXPECT_EQ(fact.value(), QStringLiteral("<b>2 h</b>"));
    EXPECT_EQ(fact.accessibleName(), QStringLiteral("Play time: <b>2 h</b>"));
    fact.setValue(QStringLiteral("3 h"));
    EXPECT_EQ(fact.accessibleName(), QStringLiteral("Play time: 3 h"));
    for (const QLabel* label : fact.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }

    LibraryMetricCard metric(QStringLiteral("square.grid.2x2.fill"), QStringLiteral("12"),
                             QStringLiteral("Installed games"));
    EXPECT_EQ(metric.accessibleName(), QStringLiteral("12 Installed games"));
    metric.setValue(QStringLiteral("13"));
    EXPECT_EQ(metric.value(), QStringLiteral("13"));
    EXPECT_GE(metric.sizeHint().height(), LibraryMetricCard::minimumTileHeight);
}

TEST(GameLibraryTilesRender, AllTilesInBothAppearances) {
    for (const bool dark : {false, true}) {
        QWidget page;
        page.resize(680, 520);
        auto* column = new QVBoxLayout(&page);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        auto* banner = new QWidget(&page);
        banner->setAutoFillBackground(true);
        QPalette bannerPalette = banner->palette();
        bannerPalette.setColor(QPalette::Window, QColor::fromRgbF(0.18f, 0.16f, 0.3f));
        banner->setPalette(bannerPalette);
        auto* metrics = new QHBoxLayout(banner);
        metrics->setContentsMargins(16, 16, 16, 16);
        metrics->setSpacing(12);
        metrics->addWidget(new LibraryMetricCard(QStringLiteral("square.grid.2x2.fill"),
                                                 QStringLiteral("128"), QStringLiteral("Installed games"),
                                                 banner));
        metrics->addWidget(new LibraryMetricCard(QStringLiteral("externaldrive.fill"), QStringLiteral("—"),
                                                 QStringLiteral("Combined exports"), banner));
        metrics->addWidget(new LibraryMetricCard(QStringLiteral("clock.fill"), QStringLiteral("312 h 05 min"),
                                                 QStringLiteral("Play time"), banner));
        column->addWidget(banner);
        auto* facts = new QHBoxLayout;
        facts->setSpacing(12);
        facts->addWidget(new GameFact(QStringLiteral("externaldrive.fill"), QStringLiteral("Storage"),
                                      QStringLiteral("Unavailable"), &page));
        facts->addWidget(new GameFact(QStringLiteral("clock.fill"), QStringLiteral("Play time"),
                                      QStringLiteral("12 h 40 min"), &page));
        facts->addWidget(new GameFact(QStringLiteral("play.fill"), QStringLiteral("Launches"),
                                      QStringLiteral("1234"), &page));
        facts->addWidget(new GameFact(QStringLiteral("calendar"), QStringLiteral("Last played"),
                                      QStringLiteral("12/3/26, 9:41 PM"), &page));
        column->addLayout(facts);
        column->addWidget(new LibraryEmptyState(
            QStringLiteral("square.grid.2x2"), QStringLiteral("No installed games found"),
            QStringLiteral(
                "DBI did not return any game folders. Refresh the library or restart the MTP responder."),
            &page));
        const QImage image = render::renderInAppearance(page, QStringLiteral("game-library-tiles"), dark);
        EXPECT_EQ(image.size(), QSize(680, 520));
    }
}

} // namespace
} // namespace kestrune

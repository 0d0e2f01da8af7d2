#include "base/settings_store.h"
#include "library/game_library_hero.h"
#include "library/game_library_tiles.h"
#include "ui/testing/render_capture.h"
#include "ui/view_environment.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The three totals are never cut: side by side where the banner is wide enough for all of them
// whole, one above the other where it is not (a 920 by 600 window, large text, long values).
TEST(GameLibraryHero, TheTotalsStayWholeAtEveryWidthAndTextSize) {
    const std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
    setInterfaceSettingsStore(store);
    for (const char* size : {"default", "large"}) {
        store->setValue(QStringLiteral("textSize"), QString::fromLatin1(size));
        for (const int width : {560, 1100}) {
            GameLibraryHero hero;
            hero.setInputs({12, true, 123'456'789'012, 987'654});
            // As the screen's layout sizes it: the height its wrapped texts need at that width,
            // asked again once the totals have taken their arrangement for the width.
            hero.resize(width, 420);
            hero.show();
            QCoreApplication::processEvents();
            hero.resize(width, hero.heightForWidth(width));
            QCoreApplication::processEvents();
            const QList<LibraryMetricCard*>& metrics = hero.metrics();
            ASSERT_EQ(metrics.size(), 3);
            bool sideBySide = true;
            for (const LibraryMetricCard* metric : metrics) {
                EXPECT_GE(metric->width(), metric->sizeHint().width())
                    << size << " " << width << ": " << metric->value().toStdString();
                EXPECT_LE(metric->geometry().bottom(), hero.height()) << size << " " << width;
                sideBySide = sideBySide && metric->y() == metrics.first()->y();
            }
            if (width == 1100 && QString::fromLatin1(size) == QLatin1String("default")) {
                EXPECT_TRUE(sideBySide);
            }
            if (width == 560) {
                EXPECT_FALSE(sideBySide) << size;
            }
            const QString name = QStringLiteral("library-hero-%1-%2").arg(QLatin1String(size)).arg(width);
            render::renderInAppearance(hero, name, false);
            render::renderInAppearance(hero, name, true);
        }
    }
    setInterfaceSettingsStore(nullptr);
}

// Every total is drawn whole, value and label, at every width of the banner, in English and
// Russian at both text sizes: a library played for 827 hours shows "827 ч 52 мин" whole at the
// large size too.
TEST(GameLibraryHero, EveryTotalIsDrawnWholeAtEveryWidthLanguageAndTextSize) {
    render::forEachLanguageAndTextSize([](const QString& variant) {
        // New totals show at once rather than fading in.
        ViewEnvironment environment;
        environment.setReduceMotion(true);
        // Shown before the library is read, as the screen shows it, and given the totals then.
        GameLibraryHero hero;
        hero.resize(1500, 420);
        hero.show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        hero.setInputs({128, true, 1'234'567'890'123, 827 * 3600 + 52 * 60});
        // Widened a few pixels at a time, as a window is: a card held at its size hint counts too.
        // Laid out at each width without painting it.
        for (int width = 1500; width >= 360; width -= 6) {
            hero.resize(width, 420);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            hero.resize(width, hero.heightForWidth(width));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            for (const LibraryMetricCard* metric : hero.metrics()) {
                EXPECT_EQ(metric->shownValue().toStdString(), metric->value().toStdString())
                    << variant.toStdString() << " " << width << ": card " << metric->width();
                EXPECT_EQ(metric->shownLabel().toStdString(), metric->label().toStdString())
                    << variant.toStdString() << " " << width;
                EXPECT_LE(metric->geometry().right(), hero.width() - GameLibraryHero::padding);
            }
            if (width == 360 || width == 900 || width == 1500) {
                const QString name = QStringLiteral("library-hero-totals-%1-%2").arg(variant).arg(width);
                render::renderInAppearance(hero, name, false);
                render::renderInAppearance(hero, name, true);
            }
        }
    });
    setInterfaceSettingsStore(nullptr);
}

} // namespace
} // namespace kestrune

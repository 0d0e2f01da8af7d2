#include "base/settings_store.h"
#include "library/game_library_hero.h"
#include "library/game_library_tiles.h"
#include "ui/testing/render_capture.h"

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

} // namespace
} // namespace kestrune

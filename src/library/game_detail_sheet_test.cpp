#include "base/settings_store.h"
#include "library/game_artwork.h"
#include "library/game_detail_sheet.h"
#include "library/installed_game_library.h"
#include "mtp/mtp_codes.h"
#include "testing/no_time_limit.h"
#include "ui/badge.h"
#include "ui/testing/ink_contrast.h"
#include "ui/testing/render_capture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace kestrune {
namespace {

MTPObject gameFolder(const QString& name, quint32 storageID) {
    MTPObject object;
    object.id = 41;
    object.storageID = storageID;
    object.format = MTPObjectFormat::association;
    object.name = name;
    object.modifiedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8), Qt::UTC);
    return object;
}

GameLibraryEntry played(const QString& titleID, const QString& name) {
    GameLibraryEntry entry{titleID, name};
    entry.playtimeNanoseconds = 45'296'000'000'000;
    entry.launchCount = 27;
    entry.lastPlayedAt = 1'735'787'040;
    return entry;
}

// The model's side of the game actions: conditions a test sets and announces, calls counted.
struct FakeActions {
    GameActionConditions conditions{false, true, false, true, true};
    QList<std::function<void()>> observers;
    int backups = 0;
    int inspections = 0;
    int imports = 0;
    QStringList translations;
    bool offersTranslations = true;

    GameActionServices services() {
        GameActionServices services;
        services.conditions = [this] { return conditions; };
        services.observe = [this](QObject*, std::function<void()> changed) { observers.append(changed); };
        services.backupAllSaves = [this] { ++backups; };
        services.inspectSaveBackup = [this] { ++inspections; };
        services.importNewCaptures = [this] { ++imports; };
        if (offersTranslations)
            services.openTranslationSheet = [this](const QString& id) { translations.append(id); };
        return services;
    }
    void announce(GameActionConditions now) {
        conditions = now;
        for (const auto& changed : observers)
            changed();
    }
};

QCoro::Task<std::optional<QImage>> iconTask(QImage image) {
    co_return image;
}

// A cover made up for the renders: a diagonal gradient with a ring.
QImage cover() {
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 256, 256);
    gradient.setColorAt(0, QColor(250, 190, 60));
    gradient.setColorAt(1, QColor(200, 40, 90));
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 200), 14));
    painter.drawEllipse(QPointF(128, 128), 70, 70);
    return image;
}

bool showsText(const QWidget& root, const QString& text) {
    for (const QLabel* label : root.findChildren<QLabel*>())
        if (label->text() == text && label->isVisibleTo(&root))
            return true;
    return false;
}

TEST(GameDetailSheet, OpenPackageContentsOnlyForARealFolder) {
    for (const quint32 storageID : {0x00010001u, 0u}) {
        FakeActions actions;
        int opened = 0;
        GameDetailSheet sheet(gameFolder("Synthetic Or Not", storageID), std::nullopt, std::nullopt,
                              [&opened] { ++opened; }, {actions.services(), {}, {}});
        sheet.show();
        QAbstractButton* open = sheet.openContentsButton();
        ASSERT_EQ(open != nullptr, storageID != 0) << storageID;
        EXPECT_EQ(sheet.findChild<QAbstractButton*>("openPackageContentsButton") != nullptr, storageID != 0);
        if (!open) {
            // Escape closes a sheet as "Close" does.
            QSignalSpy rejected(&sheet, &QDialog::rejected);
            QTest::keyClick(&sheet, Qt::Key_Escape);
            EXPECT_EQ(rejected.size(), 1);
            EXPECT_FALSE(sheet.isVisible());
            continue;
        }
        QSignalSpy finished(&sheet, &QDialog::finished);
        open->click();
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(finished.size(), 1);
        EXPECT_FALSE(sheet.isVisible());
    }
}

TEST(GameDetailSheet, RecordByNameWhenTheLibraryGaveNone) {
    FakeActions actions;
    QStringList asked;
    GameDetailServices services{actions.services(),
                                [&asked](const QString& name) -> std::optional<GameLibraryEntry> {
                                    asked.append(name);
                                    if (name == "Known")
                                        return played("0100000000000007", "Known");
                                    return std::nullopt;
                                },
                                {}};
    GameDetailSheet known(gameFolder("Known", 2), std::nullopt, std::nullopt, {}, services);
    ASSERT_TRUE(known.entry());
    EXPECT_TRUE(showsText(known, "27"));
    EXPECT_TRUE(showsText(known, GameDetailRules::note(true)));
    // A record found by name is no verified title id.
    EXPECT_FALSE(known.titleID());

    GameDetailSheet unknown(gameFolder("Unknown", 2), std::nullopt, std::nullopt, {}, services);
    EXPECT_FALSE(unknown.entry());
    EXPECT_TRUE(showsText(unknown, GameDetailRules::note(false)));
    EXPECT_EQ(asked, QStringList({"Known", "Unknown"}));

    // The library's own record is taken as it is, without a search.
    GameDetailSheet matched(gameFolder("Known", 2), played("0100abcdef000001", "Other"), std::nullopt, {},
                            services);
    EXPECT_EQ(matched.entry()->titleId, "0100abcdef000001");
    EXPECT_EQ(matched.titleID(), "0100abcdef000001");
    EXPECT_EQ(asked.size(), 2);
}

TEST(GameActionsView, TranslationOnlyWithAVerifiedTitleID) {
    GameLibrarySnapshot snapshot;
    snapshot.games = {{"0100abcdef012345", "Lower"}};
    struct Case {
        const char* what;
        QString name;
        bool offersTranslations;
        bool shown;
        bool enabled;
    };
    const Case cases[] = {
        {"a folder named by the id", " 0100ABCDEF012345\n", true, true, true},
        {"15 digits", "0100ABCDEF01234", true, false, false},
        {"no translation sheet in this build", "0100ABCDEF012345", false, true, false},
    };
    for (const Case& c : cases) {
        FakeActions actions;
        actions.offersTranslations = c.offersTranslations;
        GameDetailSheet sheet(gameFolder(c.name, 2), std::nullopt, snapshot, {},
                              {actions.services(), {}, {}});
        QAbstractButton* translation = sheet.actionsView()->translationButton();
        ASSERT_EQ(translation != nullptr, c.shown) << c.what;
        EXPECT_EQ(
            showsText(sheet, "A verified title ID is unavailable, so title-specific actions are hidden."),
            !c.shown)
            << c.what;
        if (!translation)
            continue;
        EXPECT_EQ(translation->isEnabled(), c.enabled) << c.what;
        EXPECT_EQ(translation->accessibleName(), "Manage translation package");
        EXPECT_EQ(translation->accessibleDescription(),
                  "Open translation packages for the confirmed title ID 0100abcdef012345");
        translation->click();
        EXPECT_EQ(actions.translations, c.enabled ? QStringList{"0100abcdef012345"} : QStringList{})
            << c.what;
    }
}

TEST(GameActionsView, DeviceActionsFollowTheModelLive) {
    FakeActions actions;
    GameActionsView view(std::nullopt, actions.services());
    const auto states = [&view] {
        return QList<bool>{view.backupButton()->isEnabled(), view.inspectButton()->isEnabled(),
                           view.importButton()->isEnabled()};
    };
    EXPECT_EQ(states(), QList<bool>({true, true, true}));
    view.backupButton()->click();
    view.importButton()->click();
    EXPECT_EQ(actions.backups, 1);
    EXPECT_EQ(actions.imports, 1);

    // An operation starts: both device actions wait for it, inspecting a backup does not.
    actions.announce({false, true, true, true, true});
    EXPECT_EQ(states(), QList<bool>({false, true, false}));
    view.backupButton()->click();
    view.inspectButton()->click();
    EXPECT_EQ(actions.backups, 1);
    EXPECT_EQ(actions.inspections, 1);

    actions.announce({false, true, false, false, true});
    EXPECT_EQ(states(), QList<bool>({false, true, true}));
    actions.announce({false, false, false, true, true});
    EXPECT_EQ(states(), QList<bool>({false, true, false}));
}

TEST(GameDetailSheetRender, LightAndDark) {
    GameLibrarySnapshot snapshot;
    snapshot.games = {played("0100ABCDEF012345", "Sunlit Archipelago: Extended Edition")};
    struct Case {
        const char* name;
        MTPObject game;
        std::optional<GameLibraryEntry> entry;
        GameActionConditions conditions;
        bool icon;
    };
    const Case cases[] = {
        {"game-detail-sheet",
         gameFolder("Sunlit Archipelago: Extended Edition", 2),
         snapshot.games[0],
         {false, true, false, true, true},
         true},
        {"game-detail-sheet-placeholder-busy",
         gameFolder("0100ABCDEF099999", 0),
         std::nullopt,
         {false, true, true, true, true},
         false},
    };
    for (const Case& c : cases) {
        FakeActions actions;
        actions.conditions = c.conditions;
        GameDetailServices services{actions.services(), {}, {}};
        if (c.icon)
            services.loadIcon = [](std::optional<GameLibraryEntry>) { return iconTask(cover()); };
        GameDetailSheet sheet(c.game, c.entry, snapshot, {}, services);
        sheet.artwork()->setReduceMotion([] { return true; });
        sheet.show();
        if (c.icon) {
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return sheet.artwork()->image().has_value(); }, testing::noTimeLimit));
        }
        // Sized to its content: once laid out, nothing scrolls.
        const QScrollBar* scrollBar = sheet.findChild<QScrollArea*>("gameDetailScroll")->verticalScrollBar();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !scrollBar->isVisible(); }, testing::noTimeLimit)) << c.name;
        for (const bool dark : {false, true})
            EXPECT_FALSE(render::renderInAppearance(sheet, QString::fromLatin1(c.name), dark).isNull());
        EXPECT_EQ(sheet.width(), GameDetailSheet::sheetWidth);
        EXPECT_EQ(sheet.artwork()->height(), GameDetailSheet::artworkHeight);
    }
}

// The "INSTALLED" badge lies on the artwork, which may be any colour: on the blue placeholder and
// on a blue cover, in both appearances, its letters stand out from the capsule around them at least
// 3:1, as white does on the accent of a highlighted row.
TEST(GameDetailSheetRender, TheInstalledBadgeReadsOnBlueArtwork) {
    // A name the blue placeholder goes with.
    QString blueName;
    for (int index = 0; blueName.isEmpty(); ++index) {
        const QString name = QStringLiteral("Game %1").arg(index);
        if (InstalledGameLibrary::paletteIndex(name, GameArtworkPainting::paletteCount) == 3)
            blueName = name;
    }
    QImage blueCover(256, 256, QImage::Format_ARGB32_Premultiplied);
    blueCover.fill(QColor(80, 115, 250));
    struct Case {
        QString name;
        std::optional<QImage> cover;
    };
    const Case cases[] = {{blueName, std::nullopt}, {QStringLiteral("Blue Cover"), blueCover}};
    for (const Case& c : cases) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(c.name.toStdString() + (dark ? " dark" : " light"));
            FakeActions actions;
            GameDetailServices services{actions.services(), {}, {}};
            if (c.cover)
                services.loadIcon = [image = *c.cover](std::optional<GameLibraryEntry>) {
                    return iconTask(image);
                };
            GameDetailSheet sheet(gameFolder(c.name, 2), played("0100ABCDEF012345", c.name), std::nullopt, {},
                                  services);
            sheet.artwork()->setReduceMotion([] { return true; });
            sheet.show();
            if (c.cover) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.artwork()->image().has_value(); }, 120'000));
            }
            const QImage image = render::renderInAppearance(
                sheet,
                QStringLiteral("game-detail-badge-") +
                    (c.cover ? QStringLiteral("cover") : QStringLiteral("placeholder")),
                dark);
            const Badge* badge = sheet.findChild<Badge*>(QStringLiteral("installedBadge"));
            ASSERT_TRUE(badge);
            const QRect area(badge->mapTo(&sheet, QPoint(0, 0)), badge->size());
            // The capsule just inside its left end, and the letters on it.
            const QColor fill = image.pixelColor(area.left() + 3, area.center().y());
            const QRect letters = area.adjusted(Badge::horizontalPadding, 3, -Badge::horizontalPadding, -3);
            EXPECT_GE(testing::inkContrast(image, letters, fill), 3.0)
                << "fill " << fill.name().toStdString();
        }
    }
}

// The white title over the artwork reads on any cover: on a white one, a black one and the
// placeholder, in both appearances, the cores of its letters (the lightest pixels of each line; the
// shadow around them is darker than the picture) stand out from the picture beside them at least
// 3:1, as large bold text needs.
TEST(GameDetailSheetRender, TheTitleReadsOverAnyCover) {
    const QString name = QStringLiteral("Sunlit Archipelago: Extended Edition");
    const auto plain = [](QColor colour) {
        QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        return image;
    };
    const struct {
        const char* name;
        std::optional<QImage> cover;
    } cases[] = {{"white", plain(Qt::white)}, {"black", plain(Qt::black)}, {"placeholder", std::nullopt}};
    for (const auto& c : cases) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
            FakeActions actions;
            GameDetailServices services{actions.services(), {}, {}};
            if (c.cover)
                services.loadIcon = [image = *c.cover](std::optional<GameLibraryEntry>) {
                    return iconTask(image);
                };
            GameDetailSheet sheet(gameFolder(name, 2), played("0100ABCDEF012345", name), std::nullopt, {},
                                  services);
            sheet.artwork()->setReduceMotion([] { return true; });
            sheet.show();
            if (c.cover) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.artwork()->image().has_value(); },
                                            testing::noTimeLimit));
            }
            const QImage image = render::renderInAppearance(
                sheet, QStringLiteral("game-detail-title-%1").arg(QLatin1String(c.name)), dark);
            const QLabel* title = sheet.findChild<QLabel*>(QStringLiteral("gameTitle"));
            ASSERT_TRUE(title);
            const QRect area(title->mapTo(&sheet, QPoint(0, 0)), title->size());
            // Each line of the title against the picture just left of it, at the same height.
            const int lineHeight = title->fontMetrics().lineSpacing();
            for (int top = area.top(); top + lineHeight <= area.bottom() + 1; top += lineHeight) {
                const QColor beside = image.pixelColor(area.left() - 6, top + lineHeight / 2);
                std::vector<double> lighter;
                for (int y = top; y < top + lineHeight; ++y)
                    for (int x = area.left(); x <= area.right(); ++x)
                        if (const QColor pixel = image.pixelColor(x, y);
                            pixel.lightness() > beside.lightness())
                            lighter.push_back(contrastRatio(beside, pixel));
                // Letters no lighter than the picture (white on white) do not stand out at all.
                double contrast = 1;
                if (lighter.size() >= 100) {
                    std::sort(lighter.begin(), lighter.end(), std::greater<>());
                    const auto cores = qsizetype(lighter.size() / 10);
                    contrast = std::accumulate(lighter.begin(), lighter.begin() + cores, 0.0) / double(cores);
                }
                EXPECT_GE(contrast, 3.0) << "line at " << top << " beside " << beside.name().toStdString();
            }
        }
    }
}

// The facts row and the buttons keep their room at every text size: the sheet widens rather than
// cut them (its content never scrolls sideways).
TEST(GameDetailSheetRender, NothingIsCutInEitherLanguageAtEitherTextSize) {
    GameLibrarySnapshot snapshot;
    snapshot.games = {played("0100ABCDEF012345", "Lantern Drift")};
    render::forEachLanguageAndTextSize([&](const QString& variant) {
        FakeActions actions;
        GameDetailSheet sheet(gameFolder("Lantern Drift", 0), snapshot.games[0], snapshot, {},
                              {actions.services(), {}, {}});
        sheet.show();
        const auto* scroll = sheet.findChild<QScrollArea*>("gameDetailScroll");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet, testing::noTimeLimit));
        // Cut only where the screen has no more room (the test's screen is 800 wide).
        const int room = sheet.screen()->availableGeometry().width() - 40;
        if (sheet.width() < room) {
            EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << variant.toStdString();
        }
        EXPECT_GE(sheet.width(), GameDetailSheet::sheetWidth);
        for (const bool dark : {false, true})
            EXPECT_FALSE(
                render::renderInAppearance(sheet, QStringLiteral("game-detail-sheet-") + variant, dark)
                    .isNull());
    });
    setInterfaceSettingsStore(nullptr);
}

} // namespace
} // namespace kestrune

#include "connection/connection_test_support.h"
#include "library/game_detail_rules.h"
#include "library/installed_game_library.h"
#include "library/testing/game_library_test_support.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

// The console that scripts/run starts the application on, seeded into the test's console folder
// by the script itself (with its pictures, drawn by the build's own tool).
class SeededConsole : public LibraryOnSimulator {
protected:
    void seed() {
        QProcess seeding;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KESTRUNE_BUILD_DIR"), QStringLiteral(KESTRUNE_SEED_BUILD_DIR));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        seeding.setProcessEnvironment(environment);
        seeding.start(QStringLiteral("bash"), {QStringLiteral(KESTRUNE_SEED_SIMULATOR), console.path()});
        ASSERT_TRUE(seeding.waitForFinished(120000));
        ASSERT_EQ(seeding.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(seeding.exitCode(), 0) << seeding.readAllStandardError().toStdString();
    }

    // The library screen's view of the installed-games storage.
    QList<MTPObject> installedGames() {
        browser->start(BrowserLocation{2, {}}, BrowserState::Origin::storage, false);
        EXPECT_TRUE(pumpUntil([&] {
            return browser->state().location && browser->state().location->storageID == 2 &&
                   browser->state().phase.kind() == BrowserLoadPhase::Kind::idle;
        }));
        return InstalledGameLibrary::games(browser->state().objects);
    }

    bool hasIcon(const GameLibraryEntry& entry) {
        std::optional<QImage> icon;
        bool done = false;
        auto request = [](GameLibrary* library, GameLibraryEntry entry, std::optional<QImage>* answer,
                          bool* finished) -> QCoro::Task<void> {
            *answer = co_await library->gameLibraryIconImage(entry);
            *finished = true;
        }(library.get(), entry, &icon, &done);
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return icon && !icon->isNull();
    }
};

TEST_F(SeededConsole, EveryGameShowsItsStatisticsAndArtOrOffersItsTitleActions) {
    seed();
    connect();
    loadLibrary();
    const std::optional<GameLibrarySnapshot> snapshot = library->gameLibrarySnapshot();
    ASSERT_TRUE(snapshot);
    const QList<MTPObject> games = installedGames();
    ASSERT_EQ(games.size(), 3);

    QStringList withStatistics;
    QStringList verified;
    for (const MTPObject& game : games) {
        SCOPED_TRACE(game.name.toStdString());
        // Real folders are matched by name; the detail sheet then gets no snapshot entry of its own.
        EXPECT_FALSE(InstalledGameLibrary::snapshotEntry(game, snapshot, false));
        const std::optional<GameLibraryEntry> entry = library->gameLibraryEntry(game.name);
        if (entry) {
            EXPECT_TRUE(entry->playtimeNanoseconds && entry->launchCount && entry->lastPlayedAt);
            EXPECT_TRUE(hasIcon(*entry));
            withStatistics.append(entry->name);
        }
        const std::optional<QString> titleID =
            GameDetailRules::exactTitleID(game.name, std::nullopt, snapshot);
        if (titleID)
            verified.append(*titleID);
        EXPECT_TRUE(entry || titleID) << "every game shows something of the console";
    }
    withStatistics.sort();
    EXPECT_EQ(withStatistics, (QStringList{"Moss & Mortar", "Skyforge Tactics"}));
    // The title the README's route to translations reaches: its folder carries the bare title id.
    EXPECT_EQ(verified, QStringList{"0100A3D008C5C000"});
}

} // namespace
} // namespace kestrune::testing

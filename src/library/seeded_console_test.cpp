#include "connection/connection_test_support.h"
#include "library/game_detail_rules.h"
#include "library/installed_game_library.h"
#include "library/testing/game_library_test_support.h"

#include <QDir>
#include <QFile>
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
        // However long a busy machine takes; ctest's time-out is the bound of a seeding that hangs.
        ASSERT_TRUE(seeding.waitForFinished(-1)) << seeding.errorString().toStdString();
        ASSERT_EQ(seeding.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(seeding.exitCode(), 0) << seeding.readAllStandardError().toStdString();
    }

    // What the browser lists on the installed-games storage.
    QList<MTPObject> installedGamesListing() {
        browser->start(BrowserLocation{2, {}}, BrowserState::Origin::storage, false);
        EXPECT_TRUE(pumpUntil([&] {
            return browser->state().location && browser->state().location->storageID == 2 &&
                   browser->state().phase.kind() == BrowserLoadPhase::Kind::idle;
        }));
        return browser->state().objects;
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

TEST_F(SeededConsole, EveryGameShowsItsNameStatisticsAndArtAndOffersItsTitleActions) {
    seed();
    connect();
    loadLibrary();
    const std::optional<GameLibrarySnapshot> snapshot = library->gameLibrarySnapshot();
    ASSERT_TRUE(snapshot);
    const QList<MTPObject> listed = installedGamesListing();
    // DBI lists each installed title as the package it would dump, so the library shows the
    // statistics' games.
    EXPECT_TRUE(InstalledGameLibrary::games(listed).isEmpty());
    EXPECT_EQ(InstalledGameLibrary::exportPackages(listed).size(), 3);
    const QList<MTPObject> games = InstalledGameLibrary::games(listed, snapshot);
    ASSERT_EQ(games.size(), 3);

    QStringList names;
    QStringList verified;
    for (const MTPObject& game : games) {
        SCOPED_TRACE(game.name.toStdString());
        names.append(game.name);
        const std::optional<GameLibraryEntry> entry =
            InstalledGameLibrary::snapshotEntry(game, snapshot, true);
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry->playtimeNanoseconds && entry->launchCount && entry->lastPlayedAt);
        EXPECT_TRUE(hasIcon(*entry));
        if (const std::optional<QString> titleID = GameDetailRules::exactTitleID(game.name, entry, snapshot))
            verified.append(*titleID);
    }
    EXPECT_EQ(names, (QStringList{"Lantern Drift", "Moss & Mortar", "Skyforge Tactics"}));
    // The README's route to translations: Lantern Drift's detail sheet.
    EXPECT_TRUE(verified.contains(QStringLiteral("0100A3D008C5C000")));
}

// A volume seeded by the previous layout (a folder per game, the translation game under its bare
// title id) is brought up to this one; a folder the user changed stays.
TEST_F(SeededConsole, AnEarlierLayoutsGameFoldersGoUnlessTheUserChangedThem) {
    const auto seededFolder = [&](const QString& folder, const QString& title, const QString& tid) {
        const QString dir = installedGames + QLatin1Char('/') + folder;
        writeFile(dir + QStringLiteral("/control.nacp"), title.toUtf8());
        QFile nca(console.filePath(dir + QStringLiteral("/%1 [%2][v0].nca").arg(title, tid)));
        ASSERT_TRUE(nca.open(QIODevice::ReadWrite));
        ASSERT_TRUE(nca.resize(100663296));
    };
    seededFolder(QStringLiteral("0100A3D008C5C000"), QStringLiteral("Lantern Drift"),
                 QStringLiteral("0100A3D008C5C000"));
    seededFolder(QStringLiteral("Moss & Mortar"), QStringLiteral("Moss & Mortar"),
                 QStringLiteral("010042A00A9CC000"));
    seededFolder(QStringLiteral("Skyforge Tactics"), QStringLiteral("Skyforge Tactics"),
                 QStringLiteral("01007E3006DDA000"));
    writeFile(installedGames + QStringLiteral("/Skyforge Tactics/notes.txt"), "mine");
    writeFile(QStringLiteral(".KestruneSimulator/seeded"), "2");
    seed();

    const QDir registered(console.filePath(installedGames));
    EXPECT_FALSE(registered.exists(QStringLiteral("0100A3D008C5C000")));
    EXPECT_FALSE(registered.exists(QStringLiteral("Moss & Mortar")));
    EXPECT_TRUE(registered.exists(QStringLiteral("Skyforge Tactics/notes.txt")));
    EXPECT_FALSE(registered.exists(QStringLiteral("Skyforge Tactics/control.nacp")));
    EXPECT_TRUE(registered.exists(QStringLiteral("Lantern Drift [0100A3D008C5C000][v0].nsp")));
}

} // namespace
} // namespace kestrune::testing

#include "connection/connection_test_support.h"
#include "library/testing/game_library_test_support.h"
#include "session/mtp_device_session.h"

#include <QDir>
#include <QImage>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const QByteArray companionSnapshot = R"({"schema":1,"generatedAt":1700000000,"games":[
    {"titleId":"0100000000010000","name":"Companion One","playtimeNanoseconds":7200000000000},
    {"titleId":"0100000000020000","name":"Companion Two"}]})";

GameLibraryEntry entryWithId(const QString& titleId) {
    GameLibraryEntry entry;
    entry.titleId = titleId;
    entry.name = QStringLiteral("Game");
    return entry;
}

QCoro::Task<void> requestIcon(GameLibrary* library, QString titleId, std::optional<QImage>* answer, int* done,
                              std::stop_token interest = {}) {
    *answer = co_await library->gameLibraryIconImage(entryWithId(titleId), interest);
    ++*done;
}

QCoro::Task<void> loadToItsEnd(GameLibrary* library, bool* done) {
    co_await library->loadGameLibrarySnapshotIfAvailable();
    *done = true;
}

// Runs an icon request to its end; the picture or nothing.
std::optional<QImage> iconOf(GameLibrary& library, const QString& titleId) {
    std::optional<QImage> answer;
    int done = 0;
    auto request = requestIcon(&library, titleId, &answer, &done);
    EXPECT_TRUE(pumpUntil([&] { return done == 1; }));
    return answer;
}

TEST_F(LibraryOnSimulator, TheInstalledGamesListingWinsAndTheCompanionIconsAttach) {
    // The SD card comes first in the device's order; the installed-games storage is searched first.
    writeFile("InstalledApplications.csv", "0100000000090000,9.0,From The Card\n");
    writeFile(installedGames + "/InstalledApplications.csv",
              "Title ID,Version,Name\n0100000000010000,1.2.0,Listed One\n0100000000020000,,Listed Two\n");
    writeFile(companion + "/library.json", companionSnapshot);
    writeFile(companion + "/icons/0100000000010000.png", png(8, 8));
    connect();
    counter->watch(getObject);
    loadLibrary();

    EXPECT_EQ(titles(), QStringList({"Listed One", "Listed Two"}));
    EXPECT_EQ(library->gameLibrarySnapshot()->games[0].version, "1.2.0");
    EXPECT_THAT(library->gameLibraryIconObjects().keys(), ElementsAre("0100000000010000"));
    // The listing alone was read: "library.json" was not.
    EXPECT_EQ(counter->commands(getObject), 1u);
    EXPECT_THAT(log.lines(), ElementsAre("INFO game-library.dbi-csv.ready games=2 storage=Installed games"));
}

TEST_F(LibraryOnSimulator, WithoutAListingTheCompanionSnapshotIsPublishedWithItsIcons) {
    writeFile(companion + "/library.json", companionSnapshot);
    writeFile(companion + "/icons/0100000000020000.jpg", "not read while loading");
    connect();
    loadLibrary();

    EXPECT_EQ(titles(), QStringList({"Companion One", "Companion Two"}));
    EXPECT_THAT(library->gameLibraryIconObjects().keys(), ElementsAre("0100000000020000"));
    EXPECT_THAT(log.lines(), ElementsAre("WARN game-library.dbi-csv.not-found "
                                         "storages=SD Card|Installed games|SD Card install|Saves|Album"));
    EXPECT_EQ(library->gameLibraryEntry(QStringLiteral("companion-one!"))->titleId, "0100000000010000");
}

TEST_F(LibraryOnSimulator, ListingsAreFoundByContainedNameAndExtensionAtAStorageRootOnly) {
    // The installed-games storage is searched first and holds only lookalikes.
    writeFile(installedGames + "/dbi/InstalledApplications.csv", "0100000000010000,1,In A Subfolder\n");
    writeFile(installedGames + "/InstalledApplications.csv/inside.txt", "a folder of that name");
    writeFile(installedGames + "/InstalledApplications.csv.txt", "0100000000010000,1,Other Extension\n");
    writeFile(installer + "/installedapplications_backup.CSV", "0100000000010000,1,Found\n");
    connect();
    loadLibrary();
    EXPECT_EQ(titles(), QStringList{"Found"});
    EXPECT_THAT(log.lines(), ElementsAre("INFO game-library.dbi-csv.ready games=1 storage=SD Card install"));
}

TEST_F(LibraryOnSimulator, AListingThatDoesNotDecodeIsLoggedAndTheSearchGoesOn) {
    const QByteArray header = "Title ID,Version,Name\n";
    writeFile(installedGames + "/InstalledApplications.csv", header);
    writeFile(installer + "/InstalledApplications.csv", "0100000000010000,1,Next\n");
    connect();
    loadLibrary();
    EXPECT_EQ(titles(), QStringList{"Next"});
    EXPECT_THAT(
        log.lines(),
        ElementsAre(
            QString("WARN game-library.dbi-csv.invalid storage=Installed games bytes=%1").arg(header.size()),
            "INFO game-library.dbi-csv.ready games=1 storage=SD Card install"));
}

TEST_F(LibraryOnSimulator, AStorageThatFailsIsLoggedAndTheSearchGoesOn) {
    writeFile(installedGames + "/InstalledApplications.csv", "not a listing\n");
    writeFile(installer + "/keep.txt", "");
    connect();
    link->hold();
    bool done = false;
    auto loading = loadToItsEnd(library.get(), &done);
    // While the first storage's file is on its way, the next storage's folder goes.
    ASSERT_TRUE(pumpUntil([&] { return link->stuck(); }));
    ASSERT_TRUE(QDir(console.filePath(installer)).removeRecursively());
    link->letGo();
    ASSERT_TRUE(pumpUntil([&] { return done; }));

    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "WARN game-library.dbi-csv.invalid storage=Installed games bytes=14");
    EXPECT_TRUE(
        lines[1].startsWith("WARN game-library.dbi-csv.storage-failed storage=SD Card install error="))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("WARN game-library.dbi-csv.not-found storages=SD Card|"))
        << lines[2].toStdString();
}

TEST_F(LibraryOnSimulator, CompanionNamesMatchWholeAndIgnoringCase) {
    writeFile("switch/KESTRUNE/LIBRARY.JSON", companionSnapshot);
    writeFile("switch/KESTRUNE/Icons/0100000000010000.png", png(4, 4));
    connect();
    loadLibrary();
    EXPECT_EQ(titles().size(), 2);
    EXPECT_EQ(library->gameLibraryIconObjects().size(), 1);
}

TEST_F(LibraryOnSimulator, LookalikeCompanionNamesAreNotTaken) {
    writeFile("switch2/Kestrune/library.json", companionSnapshot);
    writeFile(companion + "/library.json.bak", companionSnapshot);
    connect();
    const quint64 generation = library->gameLibraryIconGeneration();
    loadLibrary();
    EXPECT_FALSE(library->gameLibrarySnapshot());
    // Nothing was published, and no companion failure was logged.
    EXPECT_EQ(library->gameLibraryIconGeneration(), generation);
    EXPECT_THAT(log.linesStartingWith("WARN game-library.companion"), IsEmpty());
}

TEST_F(LibraryOnSimulator, IconFilesAreKeyedByTheirUpperCasedSixteenCharacterStem) {
    writeFile(companion + "/library.json", companionSnapshot);
    writeFile(companion + "/icons/0100ABCD00000000.jpg", "upper");
    writeFile(companion + "/icons/0100abcd00000000.png", "lower");
    writeFile(companion + "/icons/cover.png", "cover");
    writeFile(companion + "/icons/0100ABCD0000000X.png", "not hex, still a key");
    connect();
    loadLibrary();
    const QHash<QString, MTPObject>& icons = library->gameLibraryIconObjects();
    EXPECT_EQ(icons.size(), 2);
    EXPECT_TRUE(icons.contains("0100ABCD0000000X"));
    // Of the two spellings of one id, the one the device lists later is kept.
    const std::shared_ptr<MTPDeviceSession> session = controller->mtpSession(*controller->capturedLease());
    const auto childNamed = [&](quint32 parent, const QString& name) {
        for (const MTPObject& object : session->list(1, parent))
            if (object.name == name)
                return object.id;
        return quint32(0);
    };
    const quint32 folder = childNamed(childNamed(childNamed(0xFFFFFFFF, "switch"), "Kestrune"), "icons");
    QString later;
    for (const MTPObject& object : session->list(1, folder))
        if (object.name.startsWith("0100abcd00000000", Qt::CaseInsensitive))
            later = object.name;
    EXPECT_EQ(icons.value("0100ABCD00000000").name, later);
}

TEST_F(LibraryOnSimulator, AnUnsupportedSchemaPublishesNothingOfTheCompanion) {
    writeFile(companion + "/library.json",
              QByteArray(companionSnapshot).replace("\"schema\":1", "\"schema\":2"));
    writeFile(companion + "/icons/0100000000010000.png", png(4, 4));
    connect();
    loadLibrary();
    EXPECT_FALSE(library->gameLibrarySnapshot());
    EXPECT_TRUE(library->gameLibraryIconObjects().isEmpty());
    EXPECT_THAT(
        log.linesStartingWith("WARN game-library.companion"),
        ElementsAre("WARN game-library.companion.unavailable error=Unsupported Kestrune library schema"));
}

TEST_F(LibraryOnSimulator, AFailedIconsListingKeepsThePreviousLibrary) {
    writeFile(companion + "/library.json", companionSnapshot);
    writeFile(companion + "/icons/0100000000010000.png", png(4, 4));
    connect();
    loadLibrary();
    ASSERT_EQ(titles().size(), 2);
    const quint64 generation = library->gameLibraryIconGeneration();

    // The next load reads a new snapshot; the icons folder goes while its bytes are on the way.
    writeFile(companion + "/library.json", QByteArray(companionSnapshot).replace("Companion One", "Renamed"));
    link->hold();
    bool done = false;
    auto loading = loadToItsEnd(library.get(), &done);
    ASSERT_TRUE(pumpUntil([&] { return link->stuck(); }));
    ASSERT_TRUE(QDir(console.filePath(companion + "/icons")).removeRecursively());
    link->letGo();
    ASSERT_TRUE(pumpUntil([&] { return done; }));

    EXPECT_EQ(titles(), QStringList({"Companion One", "Companion Two"}));
    EXPECT_EQ(library->gameLibraryIconObjects().size(), 1);
    EXPECT_EQ(library->gameLibraryIconGeneration(), generation);
    const QStringList failures = log.linesStartingWith("WARN game-library.companion.unavailable error=");
    EXPECT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
}

TEST_F(LibraryOnSimulator, ANavigationDuringTheLoadPublishesNothing) {
    writeFile(installedGames + "/InstalledApplications.csv", "0100000000010000,1,Listed\n");
    writeFile(companion + "/library.json", companionSnapshot);
    connect();
    link->hold();
    bool done = false;
    auto loading = loadToItsEnd(library.get(), &done);
    // The load waits on the device for the listing's bytes; the user opens another storage.
    ASSERT_TRUE(pumpUntil([&] { return link->stuck(); }));
    browser->start(BrowserLocation{2, {}}, BrowserState::Origin::storage, false);
    link->letGo();
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_FALSE(library->gameLibrarySnapshot());
    EXPECT_EQ(library->gameLibraryIconGeneration(), 0u);
    EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(LibraryOnSimulator, EveryPublishAndClearMovesTheGenerationByOne) {
    writeFile(installedGames + "/InstalledApplications.csv", "0100000000010000,1,Listed\n");
    writeFile(companion + "/library.json", companionSnapshot);
    connect();
    loadLibrary();
    // The listing and then the companion's icons were published.
    EXPECT_EQ(library->gameLibraryIconGeneration(), 2u);
    EXPECT_TRUE(library->gameLibraryEntry(QStringLiteral("LISTED")));

    library->clearGameLibrarySnapshot();
    EXPECT_EQ(library->gameLibraryIconGeneration(), 3u);
    EXPECT_FALSE(library->gameLibrarySnapshot());
    EXPECT_FALSE(library->gameLibraryEntry(QStringLiteral("Listed")));
    EXPECT_TRUE(library->gameLibraryIconObjects().isEmpty());
    EXPECT_EQ(library->gameLibraryIconTaskCount(), 0);
    EXPECT_EQ(library->gameLibraryIconCache().count(), 0);
}

TEST_F(LibraryOnSimulator, TheEndOfTheConnectionClearsTheLibrary) {
    writeFile(companion + "/library.json", companionSnapshot);
    connect();
    loadLibrary();
    ASSERT_TRUE(library->gameLibrarySnapshot());
    controller->disconnect(false);
    ASSERT_TRUE(pumpUntil([&] { return !library->gameLibrarySnapshot(); }));
    EXPECT_TRUE(library->gameLibraryEntriesByName().isEmpty());
}

TEST_F(LibraryOnSimulator, TheLibraryShowsWhileConnectedAtTheInstalledGamesRootOrWhenChosen) {
    EXPECT_FALSE(library->isShowingGameLibrary());
    connect();
    // The SD card's root is shown.
    EXPECT_FALSE(library->isShowingGameLibrary());
    library->setGameLibrarySelected(true);
    EXPECT_TRUE(library->isShowingGameLibrary());
    library->setGameLibrarySelected(false);
    EXPECT_FALSE(library->isShowingGameLibrary());
    browser->start(BrowserLocation{2, {}}, BrowserState::Origin::storage, false);
    EXPECT_TRUE(pumpUntil([&] { return library->isShowingGameLibrary(); }));
    // A hub page takes the place of both.
    model->setSelectedSwitchHubSection(SwitchHubSection::wiki);
    EXPECT_FALSE(library->isShowingGameLibrary());
    model->setSelectedSwitchHubSection(std::nullopt);
    EXPECT_TRUE(library->isShowingGameLibrary());
    controller->disconnect(false);
    ASSERT_TRUE(pumpUntil([&] { return !library->isShowingGameLibrary(); }));
}

class LibraryIcons : public LibraryOnSimulator {
protected:
    void SetUp() override {
        LibraryOnSimulator::SetUp();
        writeFile(companion + "/library.json", companionSnapshot);
        writeFile(companion + "/icons/0100ABCD00010000.png", png(1024, 1024));
    }
    void ready() {
        connect();
        loadLibrary();
        counter->watch(getObject);
    }
};

TEST_F(LibraryIcons, ConcurrentRequestsShareOneReadAndLaterOnesUseTheCache) {
    ready();
    // Every request is made while the first read is still on the device.
    link->hold();
    constexpr int requests = 10;
    std::vector<std::optional<QImage>> answers(requests);
    int done = 0;
    std::vector<QCoro::Task<void>> flows;
    for (int at = 0; at < requests; ++at)
        flows.push_back(requestIcon(library.get(), "0100abcd00010000", &answers[at], &done));
    EXPECT_EQ(library->gameLibraryIconTaskCount(), 1);
    ASSERT_TRUE(pumpUntil([&] { return link->stuck(); }));
    link->letGo();
    ASSERT_TRUE(pumpUntil([&] { return done == requests; }));
    EXPECT_EQ(counter->commands(getObject), 1u);
    for (const std::optional<QImage>& answer : answers) {
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->size(), QSize(512, 512));
    }
    EXPECT_EQ(library->gameLibraryIconTaskCount(), 0);
    // The key is the upper-case id whichever way an entry spells it: later requests use the cache.
    EXPECT_TRUE(iconOf(*library, "0100ABCD00010000"));
    EXPECT_TRUE(iconOf(*library, "0100abcd00010000"));
    EXPECT_EQ(counter->commands(getObject), 1u);
}

// A card that scrolled away gives up its icon: a read still waiting behind another is dropped
// before it reaches the device, unless someone else still wants that title; asked for again, the
// title is read afresh.
TEST_F(LibraryIcons, ReadsEveryAskerGaveUpAreDroppedBeforeTheDevice) {
    writeFile(companion + "/icons/0100000000020000.png", png(8, 8));
    writeFile(companion + "/icons/0100000000030000.png", png(8, 8));
    ready();
    link->hold();
    std::optional<QImage> first, gone, kept, keptToo;
    int done = 0;
    std::stop_source goneInterest, keptInterest;
    auto reading = requestIcon(library.get(), "0100ABCD00010000", &first, &done);
    ASSERT_TRUE(pumpUntil([&] { return link->stuck(); })) << "the first read holds the device";
    auto dropped = requestIcon(library.get(), "0100000000020000", &gone, &done, goneInterest.get_token());
    auto shared = requestIcon(library.get(), "0100000000030000", &kept, &done, keptInterest.get_token());
    auto sharedToo = requestIcon(library.get(), "0100000000030000", &keptToo, &done);
    goneInterest.request_stop();
    keptInterest.request_stop();
    link->letGo();
    ASSERT_TRUE(pumpUntil([&] { return done == 4; }));
    EXPECT_TRUE(first);
    EXPECT_FALSE(gone);
    EXPECT_TRUE(keptToo) << "still wanted by another asker";
    EXPECT_EQ(counter->commands(getObject), 2u);
    EXPECT_EQ(library->gameLibraryIconTaskCount(), 0);

    EXPECT_TRUE(iconOf(*library, "0100000000020000"));
    EXPECT_EQ(counter->commands(getObject), 3u);
}

TEST_F(LibraryIcons, AClearDuringTheReadCachesNothingAndTheNextLibraryReadsAgain) {
    ready();
    link->hold();
    std::optional<QImage> answer;
    int done = 0;
    auto request = requestIcon(library.get(), "0100ABCD00010000", &answer, &done);
    ASSERT_TRUE(pumpUntil([&] { return link->stuck(); }));
    library->clearGameLibrarySnapshot();
    link->letGo();
    ASSERT_TRUE(pumpUntil([&] { return done == 1; }));
    EXPECT_FALSE(answer);
    EXPECT_EQ(library->gameLibraryIconCache().count(), 0);
    EXPECT_EQ(library->gameLibraryIconTaskCount(), 0);

    loadLibrary();
    counter->watch(getObject);
    EXPECT_TRUE(iconOf(*library, "0100ABCD00010000"));
    EXPECT_EQ(counter->commands(getObject), 1u);
    EXPECT_EQ(library->gameLibraryIconCache().count(), 1);
}

TEST_F(LibraryIcons, FilesPastTheLimitAreNotReadAndFailuresAreNotRemembered) {
    writeFile(companion + "/icons/0100000000020000.png", QByteArray(524'289, 'x'));
    QByteArray exact = png(16, 16);
    exact.append(QByteArray(qsizetype(GameLibrary::maximumIconSize) - exact.size(), '\0'));
    writeFile(companion + "/icons/0100000000030000.png", exact);
    writeFile(companion + "/icons/0100000000040000.png", "not a picture");
    ready();

    EXPECT_FALSE(iconOf(*library, "0100000000020000"));
    EXPECT_EQ(counter->commands(getObject), 0u);
    EXPECT_TRUE(iconOf(*library, "0100000000030000"));
    EXPECT_EQ(counter->commands(getObject), 1u);

    EXPECT_FALSE(iconOf(*library, "0100000000040000"));
    EXPECT_FALSE(iconOf(*library, "0100000000040000"));
    EXPECT_EQ(counter->commands(getObject), 3u);
    // No icon file, no entry: nothing, and no read.
    EXPECT_FALSE(iconOf(*library, "0100000000099999"));
    EXPECT_EQ(counter->commands(getObject), 3u);
}

TEST_F(LibraryIcons, AfterTheConnectionEndsEveryRequestAnswersNothing) {
    ready();
    ASSERT_TRUE(iconOf(*library, "0100ABCD00010000"));
    controller->disconnect(false);
    ASSERT_TRUE(pumpUntil([&] { return library->gameLibraryIconObjects().isEmpty(); }));
    EXPECT_FALSE(iconOf(*library, "0100ABCD00010000"));
}

} // namespace
} // namespace kestrune::testing

/*
 * Checks the storage pickers and the device name against tables of snapshots built by hand, so no
 * session is opened. Storages differ only in id and description, and results are compared by id,
 * with an empty optional standing for "nothing found".
 */
#include "connection/connection_test_support.h"
#include "connection/storage_roles.h"

#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

// The other fields keep their defaults, so the role a test expects can follow only from what is
// passed here.
MTPStorage storage(quint32 id, const QString& description) {
    MTPStorage made;
    made.id = id;
    made.description = description;
    return made;
}

DeviceSessionSnapshot readySnapshot(MTPDeviceProfile profile, QList<MTPStorage> storages) {
    DeviceSessionSnapshot snapshot;
    snapshot.phase = ConnectionPhase::ready();
    snapshot.profile = profile;
    snapshot.storages = std::move(storages);
    return snapshot;
}

// Keeps "no storage" apart from every real id, instead of mapping it to a number such as 0.
std::optional<quint32> id(const std::optional<MTPStorage>& found) {
    return found ? std::optional<quint32>(found->id) : std::nullopt;
}

TEST(StorageRoles, CaptureAndSaveStoragesFollowTheProfile) {
    const MTPStorage sd = storage(1, QStringLiteral("1: SD Card"));
    const MTPStorage album = storage(2, QStringLiteral("5: Album"));
    const MTPStorage saves = storage(3, QStringLiteral("4: Saves"));
    // The generic row expects 2 because the album is found under any profile. The first Switch
    // media row expects 1, the first storage, because it has no album; it gets no save storage
    // although one is described as "4: Saves", since that role counts only under DBI.
    const struct {
        MTPDeviceProfile profile;
        QList<MTPStorage> storages;
        std::optional<quint32> capture;
        std::optional<quint32> save;
    } cases[] = {
        {MTPDeviceProfile::dbi, {sd, album, saves}, 2, 3},
        {MTPDeviceProfile::dbi, {sd}, std::nullopt, std::nullopt},
        {MTPDeviceProfile::switchMedia, {sd, saves}, 1, std::nullopt},
        {MTPDeviceProfile::switchMedia, {}, std::nullopt, std::nullopt},
        {MTPDeviceProfile::android, {sd, saves}, std::nullopt, std::nullopt},
        {MTPDeviceProfile::generic, {sd, album}, 2, std::nullopt},
    };
    for (const auto& each : cases) {
        const DeviceSessionSnapshot snapshot = readySnapshot(each.profile, each.storages);
        EXPECT_EQ(id(captureStorage(snapshot)), each.capture) << each.profile.rawValue().toStdString();
        EXPECT_EQ(id(saveStorage(snapshot)), each.save) << each.profile.rawValue().toStdString();
    }
}

TEST(StorageRoles, InstalledGamesShowOnlyAtTheRootOfADBIDevicesGamesStorage) {
    const MTPStorage sd = storage(1, QStringLiteral("1: SD Card"));
    const MTPStorage games = storage(4, QStringLiteral("3: Installed games"));
    // Only the first row meets every condition: DBI, a storage root, and id 4, which is the games
    // storage. The others break one each: a path with one folder is not a root, id 1 is the SD
    // card, id 7 belongs to no storage, and the last profile is not DBI.
    const struct {
        const char* name;
        MTPDeviceProfile profile;
        std::optional<BrowserLocation> location;
        bool installedGames;
    } cases[] = {
        {"the games storage's root", MTPDeviceProfile::dbi, BrowserLocation{4, {}}, true},
        {"a folder in it", MTPDeviceProfile::dbi, BrowserLocation{4, {{9, QStringLiteral("Game")}}}, false},
        {"another storage's root", MTPDeviceProfile::dbi, BrowserLocation{1, {}}, false},
        {"no location", MTPDeviceProfile::dbi, std::nullopt, false},
        {"a storage the snapshot lacks", MTPDeviceProfile::dbi, BrowserLocation{7, {}}, false},
        {"not DBI", MTPDeviceProfile::generic, BrowserLocation{4, {}}, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(isBrowsingInstalledGames(readySnapshot(each.profile, {sd, games}), each.location),
                  each.installedGames);
    }
}

TEST(StorageRoles, ThePreferredStorageIsTheSDCardOfADBIDeviceElseTheFirst) {
    // The install storage comes first and its description also contains "SD Card", so the test
    // fails if the role is taken from those words alone.
    const MTPStorage installer = storage(1, QStringLiteral("1: SD Card install"));
    const MTPStorage sdCard = storage(2, QStringLiteral("2: SD Card"));
    const MTPStorage saves = storage(3, QStringLiteral("Saves"));
    struct Case {
        const char* name;
        MTPDeviceProfile profile;
        QList<MTPStorage> storages;
        std::optional<quint32> chosen;
    };
    // In the second row neither storage is the SD card, so the first listed wins: id 3, not the
    // lower id 1. In the third the profile is not DBI, so the first storage wins although a real
    // SD card follows it.
    const Case cases[] = {
        {"DBI, SD card second", MTPDeviceProfile::dbi, {installer, sdCard}, 2},
        {"DBI without an SD card", MTPDeviceProfile::dbi, {saves, installer}, 3},
        {"another profile", MTPDeviceProfile::switchMedia, {installer, sdCard}, 1},
        {"no storages", MTPDeviceProfile::dbi, {}, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(id(preferredStorage(readySnapshot(test.profile, test.storages))), test.chosen);
    }
}

TEST(StorageRoles, TheDeviceNameFallsBackFromTheModelToTheUSBName) {
    // The simulator's name is localized, so the language must be set before it is compared with
    // English text.
    useEnglishInterface();
    // Without a model the snapshot has no device info at all, which is a different case from info
    // whose model is blank.
    const auto named = [](std::optional<QString> model, bool withDevice) {
        DeviceSessionSnapshot snapshot;
        if (model) {
            MTPDeviceInfo info;
            info.model = *model;
            snapshot.deviceInfo = info;
        }
        if (withDevice)
            snapshot.device = usbDevice(1, QStringLiteral("USB Switch"));
        return snapshot;
    };
    // " Switch Lite\n" is trimmed to "Switch Lite". Three blanks trim to nothing and give the USB
    // name, just as missing info does. The simulator suffix needs both the simulator mode and the
    // exact model "Nintendo Switch", so each is also tried without the other.
    const struct {
        AppConfiguration::Mode mode;
        DeviceSessionSnapshot snapshot;
        const char* name;
    } cases[] = {
        {AppConfiguration::Mode::test, named(QStringLiteral(" Switch Lite\n"), true), "Switch Lite"},
        {AppConfiguration::Mode::test, named(QStringLiteral("   "), true), "USB Switch"},
        {AppConfiguration::Mode::test, named(std::nullopt, true), "USB Switch"},
        {AppConfiguration::Mode::test, named(std::nullopt, false), "Kestrune"},
        {AppConfiguration::Mode::test, named(QStringLiteral("Nintendo Switch"), true), "Nintendo Switch"},
        {AppConfiguration::Mode::switchSimulator, named(QStringLiteral("Nintendo Switch"), true),
         "Nintendo Switch (Simulator)"},
        {AppConfiguration::Mode::switchSimulator, named(QStringLiteral("Switch Lite"), true), "Switch Lite"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(deviceName(each.snapshot, each.mode), QString::fromLatin1(each.name));
}

} // namespace
} // namespace kestrune::testing

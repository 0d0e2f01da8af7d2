/*
 * Checks which storage translationInstallStorage picks for a connection state, a demo flag and a
 * session snapshot. A table pairs these inputs with the expected storage id, or with nullopt where
 * nothing may be chosen.
 */
#include "translations/translation_install_storage.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

MTPStorage storage(quint32 id, const char* description, quint16 access = 0) {
    MTPStorage made;
    made.id = id;
    made.description = QString::fromUtf8(description);
    made.accessCapability = access;
    return made;
}

// The phase is ready in each snapshot made here, so the cases differ only in state, demo flag,
// profile and storages.
DeviceSessionSnapshot device(MTPDeviceProfile profile, QList<MTPStorage> storages) {
    DeviceSessionSnapshot snapshot;
    snapshot.phase = ConnectionPhase::ready();
    snapshot.profile = profile;
    snapshot.storages = std::move(storages);
    return snapshot;
}

// Storages 2 and 3 both read as an SD card, so the expected 2 shows that list order decides.
// Storage 2 also carries access capability 1, which shows that the choice does not depend on it.
TEST(TranslationInstallStorage, OnlyTheFirstSDCardOfAConnectedDBIDevice) {
    const auto dbi = device(MTPDeviceProfile::dbi, {storage(1, "1: Installed games"),
                                                    storage(2, "2: SD Card", 1), storage(3, "sd card")});
    const struct {
        const char* name;
        ConnectionState state;
        bool demo;
        DeviceSessionSnapshot snapshot;
        std::optional<quint32> storageID;
    } cases[] = {
        {"connected DBI: the first card, read-only or not", ConnectionState::connected(), false, dbi, 2},
        {"while connecting", ConnectionState::connecting(QStringLiteral("Switch")), false, dbi, std::nullopt},
        {"while scanning", ConnectionState::scanning(), false, dbi, std::nullopt},
        {"in demo mode", ConnectionState::connected(), true, dbi, std::nullopt},
        {"a media profile with an SD card", ConnectionState::connected(), false,
         device(MTPDeviceProfile::switchMedia, {storage(2, "SD Card")}), std::nullopt},
        {"DBI without a card", ConnectionState::connected(), false,
         device(MTPDeviceProfile::dbi, {storage(1, "1: Saves")}), std::nullopt},
    };
    for (const auto& test : cases) {
        const auto found = translationInstallStorage(test.state, test.demo, test.snapshot);
        // Comparing optionals makes both a missing and an unwanted storage fail.
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, test.storageID) << test.name;
    }
}

} // namespace
} // namespace kestrune

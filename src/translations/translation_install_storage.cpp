#include "translations/translation_install_storage.h"

#include "connection/app_model.h"
#include "mtp/dbi_storage_role.h"

namespace kestrune {

std::optional<MTPStorage> translationInstallStorage(const ConnectionState& state, bool isDemoMode,
                                                    const DeviceSessionSnapshot& snapshot) {
    if (state.kind() != ConnectionState::Kind::connected || snapshot.profile != MTPDeviceProfile::dbi ||
        isDemoMode)
        return std::nullopt;
    for (const MTPStorage& storage : snapshot.storages) {
        if (DBIStorageClassifier::role(storage, MTPDeviceProfile::dbi) == DBIStorageRole::sdCard)
            return storage;
    }
    return std::nullopt;
}

std::optional<MTPStorage> translationInstallStorage(const AppModel& model) {
    return translationInstallStorage(model.connectionState(), model.isDemoMode(), model.snapshot());
}

} // namespace kestrune

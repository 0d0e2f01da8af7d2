#include "dialogs/write_confirmations.h"

#include "base/localization.h"
#include "connection/device_session_controller.h"
#include "dialogs/user_dialogs.h"

#include <algorithm>

namespace kestrune {

WriteConfirmations::WriteConfirmations(DeviceSessionController& sessionController, UserDialogs& dialogs)
    : sessionController_(sessionController)
    , dialogs_(dialogs) {}

bool WriteConfirmations::requiresSensitiveWriteConfirmation(const MTPStorage& storage) const {
    if (sessionController_.snapshot().profile != MTPDeviceProfile::dbi)
        return false;
    const QString name = storage.displayName().toLower();
    return name.contains(QLatin1String("nand system")) || name.contains(QLatin1String("nand user"));
}

bool WriteConfirmations::confirmSensitiveWriteIfNeeded(const QString& action, const MTPStorage& storage) {
    if (!requiresSensitiveWriteConfirmation(storage))
        return true;
    return askAboutSystemStorage(action, storage.displayName());
}

bool WriteConfirmations::confirmSensitiveWriteIfNeeded(const QString& action, quint32 storageID) {
    const QList<MTPStorage>& storages = sessionController_.snapshot().storages;
    const auto found = std::find_if(storages.cbegin(), storages.cend(),
                                    [&](const MTPStorage& storage) { return storage.id == storageID; });
    if (found != storages.cend())
        return confirmSensitiveWriteIfNeeded(action, *found);
    if (sessionController_.snapshot().profile != MTPDeviceProfile::dbi)
        return true;
    MTPStorage unknown;
    unknown.id = storageID;
    return askAboutSystemStorage(action, unknown.displayName());
}

bool WriteConfirmations::askAboutSystemStorage(const QString& action, const QString& storageName) {
    UserDialogs::Alert alert;
    alert.style = UserDialogs::Style::critical;
    alert.message = localized("Modify System Storage");
    alert.informativeText =
        localizedFormat("You are about to %1 in “%2”. A mistake could damage console data. "
                        "Continue only if you understand what the file is for.")
            .arg(action)
            .arg(storageName);
    alert.buttons = {localized("Continue"), localized("Cancel")};
    return dialogs_.ask(alert) == 0;
}

bool WriteConfirmations::confirmReplacingFiles() {
    UserDialogs::Alert alert;
    alert.style = UserDialogs::Style::warning;
    alert.message = localized("Replace Existing Files?");
    alert.informativeText = localized("Matching folders will be merged and files with the same names will be "
                                      "replaced. Other items on the device will remain untouched.");
    alert.buttons = {localized("Replace All"), localized("Cancel")};
    alert.bringsToFront = true;
    return dialogs_.ask(alert) == 0;
}

std::optional<QString> WriteConfirmations::prompt(const QString& title, const QString& message,
                                                  const QString& initialValue,
                                                  std::optional<qsizetype> selectedLength) {
    return dialogs_.ask(UserDialogs::Prompt{title, message, initialValue, selectedLength});
}

} // namespace kestrune

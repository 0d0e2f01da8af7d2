#pragma once

#include "mtp/mtp_storage.h"

#include <QString>
#include <optional>

namespace kestrune {

class DeviceSessionController;
class UserDialogs;

// The questions asked before device writes: the console's system storages on a DBI device, the
// replacement of existing files, and a line of text for a new name. Main thread only.
class WriteConfirmations {
public:
    WriteConfirmations(DeviceSessionController& sessionController, UserDialogs& dialogs);

    // The storage is one of the console's system storages ("nand system", "nand user" in its
    // lower-cased name) and the connected device has the DBI profile.
    bool requiresSensitiveWriteConfirmation(const MTPStorage& storage) const;
    // True when the write may go on: at once for an ordinary storage, otherwise only after the
    // user chose "Continue". `action` is already localised ("upload files").
    bool confirmSensitiveWriteIfNeeded(const QString& action, const MTPStorage& storage);
    // The same for the storage with this identifier among the connected device's storages. A
    // storage the snapshot does not list is not waved through: on a DBI device the user is asked,
    // naming it by its identifier, since it might be a system storage.
    bool confirmSensitiveWriteIfNeeded(const QString& action, quint32 storageID);
    // True only for "Replace All".
    bool confirmReplacingFiles();
    // The text exactly as typed (possibly empty) after "Done"; nothing after "Cancel". The prompt
    // opens with `selectedLength` characters of the initial value selected, all of them when none.
    std::optional<QString> prompt(const QString& title, const QString& message, const QString& initialValue,
                                  std::optional<qsizetype> selectedLength = std::nullopt);

private:
    bool askAboutSystemStorage(const QString& action, const QString& storageName);

    DeviceSessionController& sessionController_;
    UserDialogs& dialogs_;
};

} // namespace kestrune

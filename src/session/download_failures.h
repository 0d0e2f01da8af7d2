#pragma once

#include "base/file_system.h"

#include <QString>
#include <optional>

namespace kestrune {

// A download whose local destination folder went away while it ran (moved or deleted, or its name
// given to another folder). It is named as the user chose it, rather than by the hidden file being
// written or the step that found it missing. A failure to save the destination, ENOENT, for whoever
// reads it as a file-system failure.
class DownloadFolderGone : public FileSystemError {
public:
    // `destination`: the item the download was to make (the folder itself when none is given).
    explicit DownloadFolderGone(QString folder, QString destination = {});

    // The folder that is gone when a download's local side failed: the folder the destination was
    // chosen in, or for a folder download its own folder; nothing while both are there by name.
    static std::optional<DownloadFolderGone> after(const QString& destination, bool folderDownload);

    const QString& folder() const { return folder_; }
    QString errorDomain() const override { return QStringLiteral("Kestrune.TransferEngine"); }
    long errorCode() const override { return 2; }
    QString englishDescription() const override;
    QString errorDescription() const override;

private:
    QString folder_;
};

// A download whose file, as written on this computer, does not hold the bytes that arrived for it:
// a local fault (another program writing into the file while it was being written), never the
// device's.
class DownloadNotVerified : public KestruneError {
public:
    explicit DownloadNotVerified(bool folder)
        : folder_(folder) {}

    QString errorDomain() const override { return QStringLiteral("Kestrune.TransferEngine"); }
    long errorCode() const override { return 3; }
    QString englishDescription() const override;
    QString errorDescription() const override;

private:
    bool folder_;
};

} // namespace kestrune

#pragma once

#include "base/file_system.h"
#include "base/local_file_fingerprint.h"

#include <QString>
#include <optional>

namespace kestrune {

// A download whose local destination folder went away while it ran (moved or deleted, or its name
// given to another folder). It is named as the user chose it, rather than by the hidden file being
// written or the step that found it missing. A failure to save the destination, ENOENT, for whoever
// reads it as a file-system failure.
class DownloadFolderGone : public FileSystemError {
public:
    enum class Case {
        // Nothing stands at the folder's path any more, or no folder does.
        gone,
        // Another folder stands at the path: moved away and one put in its place, or made again.
        replaced,
    };

    // `destination`: the item the download was to make (the folder itself when none is given).
    explicit DownloadFolderGone(QString folder, QString destination = {}, Case errorCase = Case::gone);

    // The folder that is gone when a download's local side failed: the folder the destination was
    // chosen in, or for a folder download its own folder; nothing while both are there by name.
    static std::optional<DownloadFolderGone> after(const QString& destination, bool folderDownload);

    const QString& folder() const { return folder_; }
    Case errorCase() const { return case_; }
    QString errorDomain() const override { return QStringLiteral("Kestrune.TransferEngine"); }
    long errorCode() const override { return 2; }
    QString englishDescription() const override;
    QString errorDescription() const override;

private:
    QString folder_;
    Case case_;
};

// A download whose file, as written on this computer, does not hold the bytes that arrived for it:
// a local fault (another program writing into the file while it was being written), never the
// device's.
class DownloadNotVerified : public KestruneError {
public:
    // The file the download itself left under the name it was to take, as it stood then: found
    // wrong only once named, it stays there, and a retry may replace it as long as it is unchanged.
    struct Left {
        QString path;
        LocalFileFingerprint fingerprint;
    };

    explicit DownloadNotVerified(bool folder, std::optional<Left> left = std::nullopt)
        : folder_(folder)
        , left_(std::move(left)) {}

    const std::optional<Left>& left() const { return left_; }
    QString errorDomain() const override { return QStringLiteral("Kestrune.TransferEngine"); }
    long errorCode() const override { return 3; }
    QString englishDescription() const override;
    QString errorDescription() const override;

private:
    bool folder_;
    std::optional<Left> left_;
};

} // namespace kestrune

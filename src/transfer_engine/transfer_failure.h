#pragma once

#include "base/errors.h"
#include "base/failure_reason.h"

#include <QString>
#include <exception>
#include <optional>

namespace kestrune {

// A run whose item records never reached the journal file: nothing of it was started.
class TransferJournalUnavailable : public KestruneError {
public:
    TransferJournalUnavailable() = default;
    // A journal whose file was refused at start (TransferJournalStore::loadFailure): the text says
    // what is wrong with the file (too large, not a regular file, unreadable, damaged) and where it
    // is, since no free space or permission the user could give would help.
    TransferJournalUnavailable(std::exception_ptr refusedFile, QString path);

    QString errorDomain() const override { return QStringLiteral("Kestrune.TransferEngine"); }
    long errorCode() const override { return 1; }
    QString englishDescription() const override;
    QString errorDescription() const override;
    // What the user can do about it.
    QString solution() const;
    // What is wrong with the refused file and where it is, without what it stopped; empty without
    // one.
    QString refusedFileDescription() const;

private:
    QString describe(bool english) const;
    QString describeRefusedFile(bool english) const;

    std::exception_ptr refusedFile_;
    QString path_;
};

// A download whose local destination folder went away while it ran (moved or deleted). It is named
// as the user chose it, rather than by the hidden file being written or the step that found it
// missing.
class DownloadFolderGone : public KestruneError {
public:
    explicit DownloadFolderGone(QString folder)
        : folder_(std::move(folder)) {}

    // The folder that is gone when a download's local side failed: the folder the destination was
    // chosen in, or for a folder download its own folder; nothing while both are there.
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

// How the engine and its drivers read a failure they caught as an exception_ptr.

// The error's localised description.
QString describeFailure(const std::exception_ptr& error);
// The same in every interface language, for a queue item's error.
ReasonText failureReason(const std::exception_ptr& error);
// A stale object handle or path, whatever the session's state.
bool isStaleHandle(const std::exception_ptr& error);
// Trying the same again fails the same way whatever the user does (a refused name, a read-only
// storage): no retry is offered for it. A full storage keeps its retry: space can be freed.
bool failureCertainlyRepeats(const std::exception_ptr& error);
// The failure's error line in the diagnostic log, under this context.
void logFailure(const std::exception_ptr& error, const QString& context);

} // namespace kestrune

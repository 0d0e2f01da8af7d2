#pragma once

#include "base/errors.h"
#include "base/failure_reason.h"
#include "mtp/mtp_protocol_error.h"
#include "session/download_failures.h"

#include <QString>
#include <exception>
#include <optional>
#include <span>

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

// A save's place in its backup folder holds a file that is neither the console's save nor one a
// run of ours named: another program changed it (or put it there). Kestrune keeps it; once the user
// moved it away, Retry fetches the save again. Named by its place in the backup folder, first thing.
class SaveBackupSaveKept : public KestruneError {
public:
    SaveBackupSaveKept(QString save, QString backupFolder)
        : save_(std::move(save))
        , backupFolder_(std::move(backupFolder)) {}

    const QString& save() const { return save_; }
    const QString& backupFolder() const { return backupFolder_; }

    QString errorDomain() const override { return QStringLiteral("Kestrune.SaveBackupSave"); }
    long errorCode() const override { return 1; }
    QString englishDescription() const override;
    QString errorDescription() const override;

private:
    QString save_;
    QString backupFolder_;
};

// The session refused an upload because its source is no longer what the transfer was prepared
// with, and what stands at the source's path now differs from the fingerprint the retry compares it
// with. A change moves the file's change time, which nobody can set back, so no retry of the
// prepared transfer can ever match it again: only a new upload, which looks at the source afresh,
// can send it, as the refusal's text says. A source that is gone is not this (a disk plugged in
// again brings it back as it was), nor a folder that still matches while something inside it
// changed (the retry reads what is inside afresh). Caught and told as the session's refusal it
// carries.
class UploadSourceChanged : public MTPProtocolError {
public:
    explicit UploadSourceChanged(const MTPProtocolError& refusal)
        : MTPProtocolError(refusal) {}

    // Whether the session's error refuses a source that no longer matches what was prepared.
    static bool refusesChangedSource(const MTPProtocolError& error);
};

// How the engine and its drivers read a failure they caught as an exception_ptr.

// The error's localised description.
QString describeFailure(const std::exception_ptr& error);
// The same in every interface language, for a queue item's error.
ReasonText failureReason(const std::exception_ptr& error);
// A stale object handle or path, whatever the session's state.
bool isStaleHandle(const std::exception_ptr& error);
// Trying the same again fails the same way whatever the user does (a refused name, a read-only
// storage, a source changed since the upload was prepared): no retry is offered for it. A full
// storage keeps its retry: space can be freed.
bool failureCertainlyRepeats(const std::exception_ptr& error);
// The failure's error line in the diagnostic log, under this context.
void logFailure(const std::exception_ptr& error, const QString& context);

// The texts the engine and the drivers put on items in whole sentences, without values. A record of
// an earlier version keeps one only as written, in the language of its moment: it is recognised in
// any interface language and shown in the one of now.
std::span<const char* const> fixedItemTexts();

} // namespace kestrune

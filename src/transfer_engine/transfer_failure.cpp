/*
 * Turns failures held as std::exception_ptr into wording for people and into decisions about a
 * transfer. The free functions rethrow the held exception and let the catch clauses sort it by
 * type, so the pointer given to them must not be null. The two exception classes instead build
 * their own descriptions, in English or in the interface language, from one shared source text.
 * Some literals here are also matched against or handed out as fixed texts, so their exact wording
 * matters.
 */
#include "transfer_engine/transfer_failure.h"

#include "backups/core/save_backup_folder.h"
#include "base/errors.h"
#include "base/failure_reason.h"
#include "base/kestrune_log.h"
#include "base/localization.h"
#include "base/own_file.h"
#include "base/transfer_estimate_text.h"
#include "mtp/mtp_protocol_error.h"
#include "transfers/transfer_journal_format.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace kestrune {

// A null refusedFile is a valid state: it means the journal could not be saved, while a non-null
// one holds the exception raised over the existing file. The path is used only in the second case.
TransferJournalUnavailable::TransferJournalUnavailable(std::exception_ptr refusedFile, QString path)
    : refusedFile_(std::move(refusedFile))
    , path_(std::move(path)) {}

namespace {

// The literal serves both as the English sentence and as the key for the translation, so editing
// it also changes what is looked up.
QString phrase(bool english, const char* source, const QStringList& values = {}) {
    return english ? fillTemplate(QString::fromUtf8(source), values)
                   : fillTemplate(localized(source), values);
}

} // namespace

QString TransferJournalUnavailable::describe(bool english) const {
    // This test must come first, because describeRefusedFile rethrows the pointer and rethrowing
    // null is undefined.
    if (!refusedFile_)
        return phrase(english, QT_TRID_NOOP("Kestrune could not save the transfer journal. The transfer was "
                                            "not started because recovery would be unsafe."));
    // The cause comes first, then the consequence: “…: the file is damaged. The transfer was not
    // started because recovery would be unsafe.”
    return describeRefusedFile(english) + QLatin1Char(' ') +
           phrase(english, QT_TRID_NOOP("The transfer was not started because recovery would be unsafe."));
}

// Requires a non-null refusedFile_. The type of the rethrown exception selects the sentence, and
// each branch names the file through path_.
QString TransferJournalUnavailable::describeRefusedFile(bool english) const {
    const auto text = [english](const char* source, const QStringList& values = {}) {
        return phrase(english, source, values);
    };
    // Byte counts must follow the language of the sentence around them, so the English text gets
    // US formatting even when the interface uses another language.
    const QLocale locale =
        english ? QLocale(QLocale::English, QLocale::UnitedStates) : AppLanguage::current().locale();
    QString cause;
    try {
        std::rethrow_exception(refusedFile_);
    } catch (const RefusedFileError& refused) {
        // Any reason other than tooLarge takes the “not a regular file” wording, so a new reason
        // needs its own branch here.
        cause =
            refused.reason() == RefusedFileError::Reason::tooLarge
                ? text(QT_TRID_NOOP("Kestrune cannot read the transfer journal “%1”: the file is too large "
                                    "(%2; the limit is %3)."),
                       {path_, TransferEstimateText::byteCount(quint64(refused.size()), locale),
                        TransferEstimateText::byteCount(quint64(refused.limit()), locale)})
                : text(QT_TRID_NOOP("Kestrune cannot read the transfer journal “%1”: it is not a regular "
                                    "file."),
                       {path_});
    } catch (const TransferJournalError&) {
        // The exception is not inspected: whatever its content, it is worded as a journal from
        // another version.
        cause = text(QT_TRID_NOOP("Kestrune cannot read the transfer journal “%1”: it was written by another "
                                  "version of Kestrune."),
                     {path_});
    } catch (const FileSystemError& error) {
        // The system's reason follows as a sentence of its own; the log keeps the system's text.
        cause = withReason(text(QT_TRID_NOOP("Kestrune cannot read the transfer journal “%1”."), {path_}),
                           english ? systemErrorText(error.code()) + QLatin1Char('.')
                                   : systemErrorReason(error.code()));
    } catch (...) {
        // Everything not caught above ends up as damage, including types not derived from
        // std::exception. A new kind of read failure needs its own handler before this one.
        cause = text(QT_TRID_NOOP("Kestrune cannot read the transfer journal “%1”: the file is damaged."),
                     {path_});
    }
    return cause;
}

// Gives the cause alone, without the sentence about the transfer not starting, and an empty string
// when the journal failed on saving instead.
QString TransferJournalUnavailable::refusedFileDescription() const {
    return refusedFile_ ? describeRefusedFile(false) : QString();
}

QString TransferJournalUnavailable::englishDescription() const {
    return describe(true);
}

QString TransferJournalUnavailable::errorDescription() const {
    return describe(false);
}

// Follows the same split as describe(), so the advice fits the message: free space and permissions
// for a failed save, moving the file for a refused one.
QString TransferJournalUnavailable::solution() const {
    if (!refusedFile_)
        return localized("Check free space and permissions for Kestrune data, then retry.");
    return localized(
        "Kestrune leaves the file as it is. Move it elsewhere (or delete it), then restart Kestrune.");
}

namespace {

// Kept unlocalized so that both descriptions below start from the same template; %1 receives the
// place of the save in the backup folder.
const char* const saveKeptText =
    QT_TRID_NOOP("“%1” in the backup folder was changed by another program, and Kestrune keeps it as it "
                 "is. Move it elsewhere, then choose Retry to fetch the save again.");

} // namespace

QString SaveBackupSaveKept::englishDescription() const {
    return fillTemplate(QString::fromUtf8(saveKeptText), {savePlaceInBackup(save_, backupFolder_)});
}

QString SaveBackupSaveKept::errorDescription() const {
    return localizedFormat(saveKeptText).arg(savePlaceInBackup(save_, backupFolder_));
}

// Anything not derived from std::exception carries no readable message, so it gets a general
// sentence.
QString describeFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& typed) {
        return describeError(typed);
    } catch (...) {
        return localized("An unknown error occurred.");
    }
}

// The description is passed as a callable, not as a finished string. It captures error by
// reference, so it may run only while the caller's pointer is alive.
ReasonText failureReason(const std::exception_ptr& error) {
    return ReasonText::of([&error] { return describeFailure(error); });
}

// Only an MTPProtocolError can answer yes; every other exception type counts as not stale.
bool isStaleHandle(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MTPProtocolError& typed) {
        return typed.isStalePathOrHandle();
    } catch (...) {
        return false;
    }
}

namespace {

// The session's refusals of an upload source that differs from its prepared fingerprints, as the
// session words them (in English, whatever the interface language).
constexpr const char* changedSourceTexts[] = {
    "The upload source changed after the transfer was prepared. Start a new upload.",
    "The upload source changed after it was prepared. Start a new upload.",
    "The upload source tree changed after it was prepared. Start a new upload.",
    "The upload source changed before it could be sent. Start a new upload.",
    "The upload source changed while it was being read. The destination was not replaced.",
    "The upload source changed while it was being sent. DBI accepted the transfer; installation status "
    "is unverified. Check the console before retrying.",
};

} // namespace

// The case is checked before the text, so an error of another case is rejected even if its wording
// matches.
bool UploadSourceChanged::refusesChangedSource(const MTPProtocolError& error) {
    if (error.errorCase() != MTPProtocolError::Case::unsupported)
        return false;
    // The comparison is exact: a text that lacks just the final full stop does not match. Entries
    // must therefore change together with the session's wording and stay within Latin-1.
    return std::any_of(std::begin(changedSourceTexts), std::end(changedSourceTexts),
                       [&error](const char* text) { return error.text() == QLatin1String(text); });
}

// False means only that repetition is not certain, not that a retry will succeed. A changed source
// is always certain, while a protocol error decides for itself.
bool failureCertainlyRepeats(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const UploadSourceChanged&) {
        return true;
    } catch (const MTPProtocolError& typed) {
        return typed.certainlyRepeats();
    } catch (...) {
        return false;
    }
}

namespace {

// These entries contain no placeholders and stay in English here; QT_TRID_NOOP only marks them for
// translation.
constexpr const char* itemTexts[] = {
    QT_TRID_NOOP("Kestrune restarted before this transfer reached a final result. Inspect the destination "
                 "before retrying."),
    QT_TRID_NOOP("Kestrune restarted during a DBI direct install. Inspect the console before retrying."),
    QT_TRID_NOOP(
        "Cancellation occurred after the transfer started. Inspect the destination before retrying."),
    QT_TRID_NOOP("Connection lost. Retry starts from the beginning; byte-range resume is not available."),
    QT_TRID_NOOP(
        "Computer went to sleep. Retry starts from the beginning; byte-range resume is not available."),
    QT_TRID_NOOP("You quit Kestrune before this transfer finished. Retry starts from the beginning; "
                 "byte-range resume is not available."),
    QT_TRID_NOOP("The queue stopped after a stale device handle. Inspect the destination before retrying."),
    QT_TRID_NOOP("Cancellation timed out. Kestrune closed the USB session; inspect the destination before "
                 "retrying."),
    QT_TRID_NOOP("Not sent: the upload stopped before this item."),
};

} // namespace

// The span views a static array, so it stays valid for the whole run and its length follows the
// array when an entry is added.
std::span<const char* const> fixedItemTexts() {
    return itemTexts;
}

// A failure outside std::exception is logged through a substitute runtime_error, so it still
// leaves an entry with its context.
void logFailure(const std::exception_ptr& error, const QString& context) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& typed) {
        KestruneLog::error(typed, context);
    } catch (...) {
        KestruneLog::error(std::runtime_error("unknown error"), context);
    }
}

} // namespace kestrune

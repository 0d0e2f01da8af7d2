/*
 * Builds the integrity errors and words them for the log or the user. The factories fix a case
 * together with its path, or with an empty one; both descriptions then choose a template by case
 * and fill in the path only where hasPath allows it. The templates and hasPath must therefore
 * change together.
 */
#include "backups/core/save_backup_integrity_error.h"

#include "base/localization.h"

namespace kestrune {

namespace {

// The literal returned is both the English text and what errorDescription looks up, so rewording
// one changes the lookup too.
const char* englishTemplate(SaveBackupIntegrityError::Case errorCase) {
    using Case = SaveBackupIntegrityError::Case;
    // Without a default label, compilers that check enum switches can warn when a new case has no
    // template.
    switch (errorCase) {
    case Case::unsafePath:
        return QT_TRID_NOOP("The save backup contains an unsafe path: %1");
    case Case::duplicatePath:
        return QT_TRID_NOOP("The save backup manifest contains a duplicate path: %1");
    case Case::symlink:
        return QT_TRID_NOOP("The save backup contains a symbolic link: %1");
    case Case::unsupportedEntry:
        return QT_TRID_NOOP("The save backup contains an unsupported entry: %1");
    case Case::malformedManifest:
        return QT_TRID_NOOP("The save backup manifest is malformed.");
    case Case::manifestUnavailable:
        return QT_TRID_NOOP("The save backup manifest could not be saved safely.");
    case Case::receiptMismatch:
        return QT_TRID_NOOP("The downloaded save does not match its planned backup entry.");
    case Case::receiptAlreadyRecorded:
        return QT_TRID_NOOP("This save backup receipt was already recorded with different bytes.");
    }
    // Reached only by a value outside the enumerators; running off the end here would be undefined
    // behaviour.
    return "";
}

// True for exactly the cases whose template holds `%1`. A case left out would show a bare `%1`;
// one added wrongly would drop its path, as there is no marker to replace.
bool hasPath(SaveBackupIntegrityError::Case errorCase) {
    using Case = SaveBackupIntegrityError::Case;
    return errorCase == Case::unsafePath || errorCase == Case::duplicatePath || errorCase == Case::symlink ||
           errorCase == Case::unsupportedEntry;
}

} // namespace

SaveBackupIntegrityError SaveBackupIntegrityError::unsafePath(QString path) {
    return SaveBackupIntegrityError(Case::unsafePath, std::move(path));
}

SaveBackupIntegrityError SaveBackupIntegrityError::duplicatePath(QString path) {
    return SaveBackupIntegrityError(Case::duplicatePath, std::move(path));
}

SaveBackupIntegrityError SaveBackupIntegrityError::symlink(QString path) {
    return SaveBackupIntegrityError(Case::symlink, std::move(path));
}

SaveBackupIntegrityError SaveBackupIntegrityError::unsupportedEntry(QString path) {
    return SaveBackupIntegrityError(Case::unsupportedEntry, std::move(path));
}

// The empty path matters to operator==, which compares it too: two errors of a pathless case are
// equal.
SaveBackupIntegrityError SaveBackupIntegrityError::malformedManifest() {
    return SaveBackupIntegrityError(Case::malformedManifest, {});
}

SaveBackupIntegrityError SaveBackupIntegrityError::manifestUnavailable() {
    return SaveBackupIntegrityError(Case::manifestUnavailable, {});
}

SaveBackupIntegrityError SaveBackupIntegrityError::receiptMismatch() {
    return SaveBackupIntegrityError(Case::receiptMismatch, {});
}

SaveBackupIntegrityError SaveBackupIntegrityError::receiptAlreadyRecorded() {
    return SaveBackupIntegrityError(Case::receiptAlreadyRecorded, {});
}

// For example, symlink("a/b") reads "The save backup contains a symbolic link: a/b".
QString SaveBackupIntegrityError::englishDescription() const {
    const QString text = QString::fromUtf8(englishTemplate(case_));
    return hasPath(case_) ? fillTemplate(text, {path_}) : text;
}

// The single arg call does not scan the inserted text again, so a path that itself contains `%1`
// comes out unchanged.
QString SaveBackupIntegrityError::errorDescription() const {
    // The template is looked up before the path goes in, so a path never changes the lookup.
    if (hasPath(case_))
        return localizedFormat(QString::fromUtf8(englishTemplate(case_))).arg(path_);
    return localized(englishTemplate(case_));
}

} // namespace kestrune

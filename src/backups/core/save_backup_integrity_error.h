#pragma once

#include "base/errors.h"

#include <QString>

namespace kestrune {

// The failures of save-backup files: the manifest, its rules, the files it vouches for and their
// receipts. The first four cases carry a path (a file-system path, or a path relative to the backup
// folder); two errors are equal when case and path are.
class SaveBackupIntegrityError : public KestruneError {
public:
    enum class Case {
        unsafePath,
        duplicatePath,
        symlink,
        unsupportedEntry,
        malformedManifest,
        manifestUnavailable,
        receiptMismatch,
        receiptAlreadyRecorded,
    };

    static SaveBackupIntegrityError unsafePath(QString path);
    static SaveBackupIntegrityError duplicatePath(QString path);
    static SaveBackupIntegrityError symlink(QString path);
    static SaveBackupIntegrityError unsupportedEntry(QString path);
    static SaveBackupIntegrityError malformedManifest();
    static SaveBackupIntegrityError manifestUnavailable();
    static SaveBackupIntegrityError receiptMismatch();
    static SaveBackupIntegrityError receiptAlreadyRecorded();

    Case errorCase() const { return case_; }
    // Empty for the cases without one.
    const QString& path() const { return path_; }

    QString errorDomain() const override { return QStringLiteral("Kestrune.SaveBackupIntegrityError"); }
    long errorCode() const override { return static_cast<long>(case_); }
    QString englishDescription() const override;
    QString errorDescription() const override;

    friend bool operator==(const SaveBackupIntegrityError& a, const SaveBackupIntegrityError& b) {
        return a.case_ == b.case_ && a.path_ == b.path_;
    }

private:
    SaveBackupIntegrityError(Case errorCase, QString path)
        : case_(errorCase)
        , path_(std::move(path)) {}

    Case case_;
    QString path_;
};

} // namespace kestrune

#pragma once

#include "base/errors.h"
#include "base/json_coding.h"
#include "base/local_file_fingerprint.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The vocabulary of a validated translation package: its optional manifest
// "kestrune-package.json", the files to install, the compatibility verdict and the refusals.
namespace kestrune {

// One entry of the manifest's "files".
struct TranslationPackageManifestFile {
    QString path;
    std::optional<quint64> bytes;
    std::optional<QString> sha256; // any letter case; compared lower-cased

    Json toJson() const;
    friend bool operator==(const TranslationPackageManifestFile&,
                           const TranslationPackageManifestFile&) = default;
};

// The manifest beside the atmosphere folder. Every key is optional and null counts as absent; a
// value of the wrong type (a negative or fractional "bytes", a string for "titleIds") makes the
// whole manifest invalid. Unknown keys are ignored.
struct TranslationPackageManifest {
    std::optional<QString> packageID;    // "packageId"
    std::optional<QStringList> titleIDs; // "titleIds"
    std::optional<QString> version;      // "version"
    std::optional<QStringList> compatibleGameVersions;
    std::optional<QList<TranslationPackageManifestFile>> files; // an empty list is not absent

    // Throws JSONDecodingError for text that is not JSON or not a manifest.
    static TranslationPackageManifest decode(const QByteArray& bytes);
    static TranslationPackageManifest fromJson(const Json& value);
    Json toJson() const;

    friend bool operator==(const TranslationPackageManifest&, const TranslationPackageManifest&) = default;
};

// One file of a validated package, its path relative to the package root as spelled on disk.
struct TranslationPackageFile {
    QString relativePath;
    quint64 bytes = 0;
    QString sha256; // 64 lower-case hexadecimal characters

    Json toJson() const;
    static TranslationPackageFile fromJson(const Json& value, const QString& codingPath);
    friend bool operator==(const TranslationPackageFile&, const TranslationPackageFile&) = default;
};

// Validation never answers `mismatch`: a package that lists versions without the game's is
// refused. Readers of stored results still meet it.
enum class TranslationPackageCompatibility { matched, mismatch, unknown };
QString compatibilityText(TranslationPackageCompatibility compatibility);
std::optional<TranslationPackageCompatibility> compatibilityFromText(const QString& text);

struct TranslationPackagePreflightResult {
    QString sourceURL; // the chosen folder's lexical path (the package root or its atmosphere folder)
    QString packageID;
    QStringList titleIDs; // upper case, ascending
    std::optional<QString> version;
    TranslationPackageCompatibility compatibility = TranslationPackageCompatibility::unknown;
    QString compatibilityDetail;
    bool manifestPresent = false;
    QList<TranslationPackageFile> files; // in file-manager order of their relative paths
    quint64 totalBytes = 0;
    LocalFileFingerprint sourceFingerprint;

    // Presents one result at a time: the source path and the package identity.
    QString id() const { return sourceURL + QLatin1Char(':') + packageID; }

    // Keys are the field names; the source as a file URL, the fingerprint in the journal's form,
    // an absent version left out. Write with json::serialize: the fingerprint's date is exact.
    Json toJson() const;
    static TranslationPackagePreflightResult fromJson(const Json& value, const QString& codingPath);

    friend bool operator==(const TranslationPackagePreflightResult&,
                           const TranslationPackagePreflightResult&) = default;
};

// A refused package. The description is the user text, looked up in the interface language
// before the payload goes in.
class TranslationPackageError : public KestruneError {
public:
    enum class Case {
        missingTitleID,
        malformedManifest,
        unsafePath,
        unexpectedFile,
        unsupportedEntry,
        hashMismatch,
        manifestFileMismatch,
        incompatibleVersion,
        missingAtmosphere,
        noFiles,
        // A name the console refuses or would change; the detail says why.
        refusedName,
    };

    TranslationPackageError(Case errorCase, QString payload = {}, QString detail = {})
        : case_(errorCase)
        , payload_(std::move(payload))
        , detail_(std::move(detail)) {}

    Case errorCase() const { return case_; }
    // Empty for missingAtmosphere and noFiles.
    const QString& payload() const { return payload_; }
    // The sentence of the rule that refused a name (refusedName), already in the interface language.
    const QString& detail() const { return detail_; }

    QString errorDomain() const override {
        return QStringLiteral("Kestrune.TranslationPackageValidationError");
    }
    long errorCode() const override { return static_cast<long>(case_); }
    QString englishDescription() const override;
    QString errorDescription() const override;

    friend bool operator==(const TranslationPackageError& a, const TranslationPackageError& b) {
        return a.case_ == b.case_ && a.payload_ == b.payload_ && a.detail_ == b.detail_;
    }

private:
    Case case_;
    QString payload_;
    QString detail_;
};

} // namespace kestrune

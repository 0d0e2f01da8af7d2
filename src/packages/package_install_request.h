#pragma once

#include "base/errors.h"
#include "base/local_file_fingerprint.h"
#include "base/raw_value_enum.h"
#include "mtp/mtp_storage.h"
#include "transfers/reliability_warning.h"
#include "transfers/transfer_request.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

namespace kestrune {

// What a package is, told by its file name. The case order is the sort order of kinds.
enum class SwitchPackageKind { base, update, dlc, unknown };

template <> struct RawTexts<SwitchPackageKind> {
    static constexpr std::array cases{
        RawText<SwitchPackageKind>{SwitchPackageKind::base, "base"},
        RawText<SwitchPackageKind>{SwitchPackageKind::update, "update"},
        RawText<SwitchPackageKind>{SwitchPackageKind::dlc, "dlc"},
        RawText<SwitchPackageKind>{SwitchPackageKind::unknown, "unknown"},
    };
};

// "Base game", "Update", "DLC", "Unclassified" in the interface language.
QString packageKindLabel(SwitchPackageKind kind);

// One package file on this computer.
struct LocalPackage {
    QString path;
    quint64 size = 0;
    SwitchPackageKind kind = SwitchPackageKind::unknown;
    // 16 upper-case hexadecimal digits.
    std::optional<QString> titleID;
    QString groupKey;
    std::optional<LocalFileFingerprint> sourceFingerprint;

    // The last path component.
    QString fileName() const;

    friend bool operator==(const LocalPackage&, const LocalPackage&) = default;
};

// The packages of one title family: a base game, its updates and its DLCs share a key.
struct SwitchPackageGroup {
    QString key;
    QString displayName;
    // Base, update, DLC, unknown; within a kind by file name in the file manager's order.
    QList<LocalPackage> packages;

    friend bool operator==(const SwitchPackageGroup&, const SwitchPackageGroup&) = default;
};

// The refusals of PackageInstallRequest::make.
class PackageValidationError : public KestruneError {
public:
    enum class Case { unsupportedFile, noDestination };

    static PackageValidationError unsupportedFile(QString fileName);
    static PackageValidationError noDestination();

    Case errorCase() const { return case_; }
    const QString& fileName() const { return fileName_; }

    QString errorDomain() const override { return QStringLiteral("PackageInstallRequest.ValidationError"); }
    long errorCode() const override { return long(case_); }
    QString englishDescription() const override;
    QString errorDescription() const override;

private:
    PackageValidationError(Case errorCase, QString fileName);
    Case case_;
    QString fileName_;
};

// One set of package files to send to DBI, with the storages that may receive it. A value: the
// groups, the total and the warnings are computed from the fields on every read.
struct PackageInstallRequest {
    struct Classification {
        SwitchPackageKind kind = SwitchPackageKind::unknown;
        std::optional<QString> titleID;
        QString groupKey;

        friend bool operator==(const Classification&, const Classification&) = default;
    };

    QUuid id;
    // In the order the files were chosen.
    QList<LocalPackage> packages;
    // In the device's storage order.
    QList<MTPStorage> destinations;
    std::optional<TransferRequestBinding> binding;
    // The names at the root of each destination, case-folded, as listed when the request was made;
    // a destination that could not be listed has no entry.
    QHash<quint32, QSet<QString>> presentNames;

    // Checks the destinations first (no file is looked at without one), then every path in order:
    // a regular file (a symbolic link is not one) with one of the four extensions in any letter
    // case. Throws PackageValidationError, or the file system's error when a file cannot be read.
    static PackageInstallRequest make(const QStringList& paths, const QList<MTPStorage>& storages);
    // A read-write storage that DBI names as an install storage.
    static bool isSuitableDestination(const MTPStorage& storage);
    // From the file name alone: a title ID decides by its low 13 bits, else the keywords, else the
    // cartridge extensions.
    static Classification classify(const QString& fileName);
    // The first run of exactly 16 hexadecimal digits, upper-cased.
    static std::optional<QString> firstTitleID(const QString& text);
    // The name without title IDs, kind words, version tags and punctuation, lower-cased.
    static QString normalizedGroupKey(const QString& text);

    QList<SwitchPackageGroup> groups() const;
    quint64 totalSize() const;
    // The packages whose names that destination's root already held, ignoring letter case, in the
    // chosen order. DBI refuses them.
    QList<LocalPackage> alreadyPresent(quint32 storageID) const;
    // Advice for the sheet: duplicates, then per group, then several groups. Fresh ids on every read.
    QList<ReliabilityWarning> packageWarnings() const;

    friend bool operator==(const PackageInstallRequest&, const PackageInstallRequest&) = default;
};

} // namespace kestrune

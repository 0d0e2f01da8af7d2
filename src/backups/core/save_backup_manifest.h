#pragma once

#include "base/json_coding.h"
#include "base/raw_value_enum.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace kestrune {

// "Kestrune Backup Manifest.json" at the root of a save backup: where the backup came from, every
// file it planned to download, and per file whether it arrived with its byte count and SHA-256.
// A plain value; reading is lenient about missing keys and strict about present ones.
struct SaveBackupManifest {
    enum class Status { planned, partial, completed, failed, cancelled, interrupted, empty, unverified };

    struct Entry {
        enum class State { pending, completed, failed, cancelled, interrupted };

        QUuid id;
        std::optional<QUuid> queueID;
        // Below the storage root on the device, names joined with "/".
        QString path;
        std::optional<QStringList> remoteParentPath;
        std::optional<QString> remoteName;
        // Below the backup folder, "/"-separated; legacy manifests have none and use path.
        std::optional<QString> localPath;
        quint64 size = 0;
        std::optional<QDateTime> modifiedAt;
        State state = State::pending;
        // The receipt: present only on a completed entry.
        std::optional<quint64> actualBytes;
        std::optional<QString> sha256;

        // Where the entry's file lies in the backup folder.
        const QString& localPlace() const { return localPath ? *localPath : path; }

        // Throws JSONDecodingError; see SaveBackupManifest::fromJson.
        static Entry fromJson(const Json& value, const QString& codingPath);
        Json toJson() const;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static constexpr auto fileName = "Kestrune Backup Manifest.json";
    // Every manifest made now; 1 marks a legacy manifest.
    static constexpr qint64 currentSchemaVersion = 2;

    qint64 schemaVersion = currentSchemaVersion;
    QUuid id;
    QDateTime createdAt;
    QString device;
    std::optional<QString> deviceIdentity;
    QString profile;
    QString storage;
    Status status = Status::planned;
    QList<Entry> files;

    // Every entry completed with its receipt under the status completed. Trusted only for a
    // manifest that passed validation.
    bool isCompleted() const;

    // The manifest file's bytes: pretty-printed, keys sorted at every level, dates as
    // "yyyy-MM-ddTHH:mm:ssZ" in UTC without a fraction, UUIDs in upper case, "/" written "\/",
    // absent values left out (never null).
    QByteArray encoded() const;
    // The same bytes from entries already encoded, one encodedEntry() per entry in order: a
    // manifest written again after a few entries changed re-encodes only those.
    QByteArray encoded(const QList<QByteArray>& entries) const;
    static QByteArray encodedEntry(const Entry& entry);
    Json toJson() const;

    // Reads a manifest file's bytes. A missing or null key takes its default (a fresh random id,
    // "Unknown device", status unverified, ...; "path" of an entry alone is required); a present
    // value of the wrong type or form fails the whole read with JSONDecodingError.
    static SaveBackupManifest decode(const QByteArray& bytes);
    static SaveBackupManifest fromJson(const Json& value);

    friend bool operator==(const SaveBackupManifest&, const SaveBackupManifest&) = default;

private:
    Json toJson(bool withFiles) const;
};

template <> struct RawTexts<SaveBackupManifest::Status> {
    using S = SaveBackupManifest::Status;
    static constexpr std::array cases{
        RawText<S>{S::planned, "planned"},     RawText<S>{S::partial, "partial"},
        RawText<S>{S::completed, "completed"}, RawText<S>{S::failed, "failed"},
        RawText<S>{S::cancelled, "cancelled"}, RawText<S>{S::interrupted, "interrupted"},
        RawText<S>{S::empty, "empty"},         RawText<S>{S::unverified, "unverified"},
    };
};

template <> struct RawTexts<SaveBackupManifest::Entry::State> {
    using S = SaveBackupManifest::Entry::State;
    static constexpr std::array cases{
        RawText<S>{S::pending, "pending"},         RawText<S>{S::completed, "completed"},
        RawText<S>{S::failed, "failed"},           RawText<S>{S::cancelled, "cancelled"},
        RawText<S>{S::interrupted, "interrupted"},
    };
};

} // namespace kestrune

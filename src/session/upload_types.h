#pragma once

#include "mtp/mtp_object.h"

#include <QMap>
#include <QString>
#include <optional>
#include <utility>

namespace kestrune {

// The two roads of an upload: the ordinary safe upload (temporary names, replacement snapshot,
// verification) and the direct send of one package into DBI's install storage.
enum class UploadMode : quint8 {
    safeUpload = 0,
    dbiPackageInstall = 1,
};

// What the destination of an upload looked like when the upload was reviewed. Kept in memory only.
struct UploadReplacementSnapshot {
    // What stood at one relative path: an object, or nothing.
    class Expected {
    public:
        // Absent, so that the entry map can be filled by key.
        Expected() = default;
        static Expected object(MTPObject object) { return Expected(std::move(object)); }
        static Expected absent() { return Expected(std::nullopt); }

        bool isAbsent() const { return !object_.has_value(); }
        // The object that stood there; no value when the path was empty.
        const std::optional<MTPObject>& existingObject() const { return object_; }

        // Strict: every field of the object counts.
        friend bool operator==(const Expected&, const Expected&) = default;

    private:
        explicit Expected(std::optional<MTPObject> object)
            : object_(std::move(object)) {}
        std::optional<MTPObject> object_;
    };

    // Keyed by relative path: "" for the source item itself, names joined by "/" below it.
    QMap<QString, Expected> entries;
    // An existing item that is not a folder would be replaced.
    bool requiresConfirmation = false;

    friend bool operator==(const UploadReplacementSnapshot&, const UploadReplacementSnapshot&) = default;
};

} // namespace kestrune

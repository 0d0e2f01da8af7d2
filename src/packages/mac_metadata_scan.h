#pragma once

#include "connection/browser_location.h"
#include "mtp/mtp_object.h"
#include "session/mac_metadata_rules.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <stop_token>

// Finding the macOS metadata files below one device folder. The deletion's re-checks are the
// session's (mac_metadata_rules.h); this is the walk that finds what to offer.
namespace kestrune::MacMetadataCleanup {

// A folder tree no device should send stops the walk with this text (malformedData).
inline constexpr const char* invalidFolderTreeText =
    QT_TRID_NOOP("The device returned an invalid or oversized folder tree. Cleanup was stopped.");
// What a misbehaving device can make one scan hold or ask.
inline constexpr qsizetype maximumHandles = 100000;
inline constexpr qsizetype maximumDepth = 255;

struct Candidate {
    // Exactly as listed: the deletion compares it field by field.
    MTPObject object;
    // "/" and the folder names from the storage root, then the file's own name.
    QString path;
    // A "._" file whose original is not beside it.
    bool originalMissing = false;

    friend bool operator==(const Candidate&, const Candidate&) = default;
};

struct Report {
    // By path, in Unicode scalar order after NFC.
    QList<Candidate> candidates;
    quint64 totalBytes = 0;

    qsizetype missingOriginalCount() const;
};

// The objects directly inside a folder (parentID 0xFFFFFFFF: the storage root). Blocking.
using ListFolder = std::function<QList<MTPObject>(quint32 storageID, quint32 parentID)>;

// Not empty, not "." or "..", no "/" or "\", no control or format character.
bool isValidName(const QString& name);

// Walks the location and every folder below it with an explicit stack, one listing at a time, and
// checks everything a listing says (storage, parent, handles, names, depth, count, byte total);
// a failed check throws MTPProtocolError::malformedData with invalidFolderTreeText. Listing errors
// pass unchanged; cancellation is checked around every listing and before every object.
Report scan(const BrowserLocation& location, const ListFolder& list, const std::stop_token& token);

} // namespace kestrune::MacMetadataCleanup

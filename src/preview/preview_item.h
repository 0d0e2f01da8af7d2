#pragma once

#include "mtp/mtp_object.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>

namespace kestrune {

// The stored pixel dimensions of a still image; both at least 1.
struct PreviewPixelSize {
    int width = 0;
    int height = 0;

    friend bool operator==(const PreviewPixelSize&, const PreviewPixelSize&) = default;
};

// One prepared preview: the device object and its local copy. Every preparation makes a new id,
// so two items of the same file made at different times differ.
struct PreviewItem {
    QUuid id;
    MTPObject object;
    // The local copy, inside a per-use folder the preview owns.
    QString path;
    // Still images only; absent when it cannot be read.
    std::optional<PreviewPixelSize> pixelSize;

    // The capture date in the name, else the creation date, else the modification date.
    std::optional<QDateTime> date() const;
    // The English key of the date's label: "Created" for a name or creation date (a date read from
    // the name counts as a creation date), "Modified", else "Date".
    QString dateLabelKey() const;
    // The name's last extension in upper case ("MP4"); the localised "File" without one.
    QString fileType() const;

    // The stored size of the first image of a jpg, jpeg, png, heic or gif copy (the device name's
    // extension decides, in any case); the orientation tag is not applied. Nothing for any other
    // file, an unreadable image, or a format this Qt cannot decode (no HEIC on Debian). Blocking.
    static std::optional<PreviewPixelSize> readPixelSize(const MTPObject& object, const QString& path);

    friend bool operator==(const PreviewItem&, const PreviewItem&) = default;
};

// Pictures and films step through each other in a preview; the name's extension decides.
bool isPreviewableImage(const MTPObject& object);
bool isPreviewableVideo(const MTPObject& object);

} // namespace kestrune

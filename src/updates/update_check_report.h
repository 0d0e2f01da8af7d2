#pragma once

#include "updates/update_checker.h"

#include <QString>
#include <optional>

namespace kestrune {

// How a finished check reads to the user: a title and a detail line, localised, and whether it
// reports a problem (the check could not be made) rather than news.
struct UpdateCheckReport {
    QString title;
    QString detail;
    bool isProblem = false;

    // Nothing while no check has ended (idle, checking).
    static std::optional<UpdateCheckReport> of(const UpdateCheckState& state);

    friend bool operator==(const UpdateCheckReport&, const UpdateCheckReport&) = default;
};

// "Download size: 1.5 MB. The file opens in your browser." for the release's size, capped at the
// largest signed 64-bit value.
QString downloadSizeText(const ReleaseManifest& manifest);

} // namespace kestrune

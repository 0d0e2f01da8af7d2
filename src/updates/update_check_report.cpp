#include "updates/update_check_report.h"

#include "base/localization.h"
#include "base/transfer_estimate_text.h"

#include <algorithm>
#include <limits>

namespace kestrune {

QString downloadSizeText(const ReleaseManifest& manifest) {
    // Every kind ends in the browser here, so every release reads as a download.
    LocalizedTemplate text = localizedFormat("Download size: %1. The file opens in your browser.");
    const quint64 size = std::min<quint64>(manifest.sizeBytes, std::numeric_limits<qint64>::max());
    text.arg(TransferEstimateText::byteCount(size, text.locale()));
    return text;
}

std::optional<UpdateCheckReport> UpdateCheckReport::of(const UpdateCheckState& state) {
    using Kind = UpdateCheckState::Kind;
    switch (state.kind) {
    case Kind::idle:
    case Kind::checking:
        return std::nullopt;
    case Kind::unconfigured:
        return UpdateCheckReport{
            localized("Update service not configured"),
            localized("A production release host must be configured before public distribution."), true};
    case Kind::upToDate:
        return UpdateCheckReport{
            localized("You’re up to date"),
            localizedFormat("The configured release feed lists version %1 as the latest available version.")
                .arg(state.text)};
    case Kind::aheadOfFeed: {
        if (!state.manifest)
            return std::nullopt;
        // The build number is written as it stands, without the locale's digit grouping.
        return UpdateCheckReport{
            localized("This build is newer than the published release"),
            localizedFormat("The update feed currently lists %1 (%2); this installed build is newer.")
                .arg(state.manifest->version)
                .arg(QString::number(state.manifest->build))};
    }
    case Kind::available:
        if (!state.manifest)
            return std::nullopt;
        return UpdateCheckReport{localizedFormat("Version %1 is available").arg(state.manifest->version),
                                 downloadSizeText(*state.manifest)};
    case Kind::failed:
        return UpdateCheckReport{localized("Could not check for updates"), state.text, true};
    }
    return std::nullopt;
}

} // namespace kestrune

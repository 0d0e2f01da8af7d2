#include "settings/about_texts.h"

#include "base/localization.h"
#include "updates/update_check_report.h"

namespace kestrune {

QString aboutVersionText(const FeedbackBuildValues& values) {
    const QString dash = QStringLiteral("\u2014");
    const QString commit = values.commit ? values.commit->left(7) : QStringLiteral("unknown");
    return QString(localizedFormat("Version %1 (%2)")
                       .arg(values.version.value_or(dash))
                       .arg(values.build.value_or(dash))) +
           QStringLiteral(" \u00b7 ") + commit;
}

UpdateCard updateCardFor(const UpdateCheckState& state, bool checksWhenOpened) {
    using Kind = UpdateCheckState::Kind;
    UpdateCard card;
    switch (state.kind) {
    case Kind::idle:
        card.symbol = QStringLiteral("gear.badge");
        card.title = localized("Software Updates");
        card.detail = checksWhenOpened
                          ? localized("Kestrune checks for updates when it opens.")
                          : localized("Kestrune checks for updates when you choose Check for Updates.");
        return card;
    case Kind::checking:
        card.symbol = QStringLiteral("arrow.clockwise.circle.fill");
        card.title = localized("Checking for updates…");
        card.detail = localized("Contacting the configured release host…");
        card.checkEnabled = false;
        return card;
    case Kind::unconfigured:
    case Kind::failed:
        card.symbol = QStringLiteral("exclamationmark.triangle.fill");
        card.tone = UpdateCard::Tone::warning;
        break;
    case Kind::upToDate:
        card.symbol = QStringLiteral("checkmark.circle.fill");
        card.tone = UpdateCard::Tone::success;
        break;
    case Kind::aheadOfFeed:
        card.symbol = QStringLiteral("info.circle.fill");
        break;
    case Kind::available:
        card.symbol = QStringLiteral("arrow.down.circle.fill");
        card.tone = UpdateCard::Tone::accent;
        if (state.manifest)
            card.installLabel =
                state.manifest->namesDownload() ? localized("Download…") : localized("Install Update…");
        break;
    }
    // The finished states read as the report of a check.
    if (const std::optional<UpdateCheckReport> report = UpdateCheckReport::of(state)) {
        card.title = report->title;
        card.detail = report->detail;
    }
    return card;
}

} // namespace kestrune

#include "updates/update_check_report.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Kind = UpdateCheckState::Kind;

ReleaseManifest release(const char* version, qint64 build, quint64 size) {
    ReleaseManifest manifest;
    manifest.version = QString::fromLatin1(version);
    manifest.build = build;
    manifest.sizeBytes = size;
    return manifest;
}

// Only a check that could not be made is a problem: the rest is news.
TEST(UpdateCheckReport, ReadsEachFinishedStateAsTitleAndDetail) {
    struct Row {
        UpdateCheckState state;
        std::optional<UpdateCheckReport> expected;
    };
    const std::vector<Row> rows = {
        {UpdateCheckState::idle(), std::nullopt},
        {UpdateCheckState::checking(), std::nullopt},
        {UpdateCheckState::unconfigured(),
         UpdateCheckReport{
             QStringLiteral("Update service not configured"),
             QStringLiteral("A production release host must be configured before public distribution."),
             true}},
        {{Kind::upToDate, QStringLiteral("1.4.2"), {}},
         UpdateCheckReport{
             QStringLiteral("You’re up to date"),
             QStringLiteral(
                 "The configured release feed lists version 1.4.2 as the latest available version.")}},
        // The build number keeps its digits together.
        {{Kind::aheadOfFeed, {}, release("1.4.2", 12057, 1)},
         UpdateCheckReport{
             QStringLiteral("This build is newer than the published release"),
             QStringLiteral(
                 "The update feed currently lists 1.4.2 (12057); this installed build is newer.")}},
        {{Kind::available, {}, release("2.0", 3, 1'500'000)},
         UpdateCheckReport{QStringLiteral("Version 2.0 is available"),
                           QStringLiteral("Download size: 1.5 MB. The file opens in your browser.")}},
        {UpdateCheckState::failed(QStringLiteral("The update manifest is unexpectedly large.")),
         UpdateCheckReport{QStringLiteral("Could not check for updates"),
                           QStringLiteral("The update manifest is unexpectedly large."), true}},
    };
    for (const Row& row : rows) {
        const std::optional<UpdateCheckReport> report = UpdateCheckReport::of(row.state);
        EXPECT_EQ(report, row.expected)
            << int(row.state.kind) << " " << (report ? report->detail.toStdString() : std::string("none"));
    }
}

TEST(UpdateCheckReport, ASizeBeyondTheSignedRangeIsShownCapped) {
    const QString largest = downloadSizeText(release("2.0", 1, std::numeric_limits<qint64>::max()));
    EXPECT_EQ(downloadSizeText(release("2.0", 1, std::numeric_limits<quint64>::max())), largest);
}

} // namespace
} // namespace kestrune

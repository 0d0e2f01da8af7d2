#include "settings/about_texts.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Kind = UpdateCheckState::Kind;
using Tone = UpdateCard::Tone;

TEST(AboutTexts, VersionTextShowsTheShortCommitOrUnknown) {
    EXPECT_EQ(aboutVersionText({QStringLiteral("1.4.2"), QStringLiteral("57"),
                                QStringLiteral("3f9c2ab0d1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6")}),
              QStringLiteral("Version 1.4.2 (57) \u00b7 3f9c2ab"));
    EXPECT_EQ(aboutVersionText({std::nullopt, QStringLiteral("57"), std::nullopt}),
              QStringLiteral("Version \u2014 (57) \u00b7 unknown"));
    EXPECT_EQ(aboutVersionText({QStringLiteral("1.0"), QStringLiteral("1"), QStringLiteral("abc")}),
              QStringLiteral("Version 1.0 (1) \u00b7 abc"));
}

ReleaseManifest release(std::optional<ReleaseInstallation> installation) {
    ReleaseManifest manifest;
    manifest.version = QStringLiteral("2.0");
    manifest.build = 80;
    manifest.sizeBytes = 1'500'000;
    manifest.installation = installation;
    return manifest;
}

TEST(AboutTexts, UpdateCardPerState) {
    struct Row {
        UpdateCheckState state;
        QString symbol;
        Tone tone;
        QString title;
        QString detail;
        std::optional<QString> install;
        bool checkEnabled;
    };
    const QString warning = QStringLiteral("exclamationmark.triangle.fill");
    const std::vector<Row> rows = {
        {UpdateCheckState::idle(), QStringLiteral("gear.badge"), Tone::secondary,
         QStringLiteral("Software Updates"), QStringLiteral("Kestrune checks for updates when it opens."),
         std::nullopt, true},
        {UpdateCheckState::checking(), QStringLiteral("arrow.clockwise.circle.fill"), Tone::secondary,
         QStringLiteral("Checking for updates…"), QStringLiteral("Contacting the configured release host…"),
         std::nullopt, false},
        {UpdateCheckState::unconfigured(), warning, Tone::warning,
         QStringLiteral("Update service not configured"),
         QStringLiteral("A production release host must be configured before public distribution."),
         std::nullopt, true},
        {{Kind::upToDate, QStringLiteral("1.4.2"), {}},
         QStringLiteral("checkmark.circle.fill"),
         Tone::success,
         QStringLiteral("You’re up to date"),
         QStringLiteral("The configured release feed lists version 1.4.2 as the latest available version."),
         std::nullopt,
         true},
        {{Kind::aheadOfFeed, {}, release(std::nullopt)},
         QStringLiteral("info.circle.fill"),
         Tone::secondary,
         QStringLiteral("This build is newer than the published release"),
         QStringLiteral("The update feed currently lists 2.0 (80); this installed build is newer."),
         std::nullopt,
         true},
        {{Kind::available, {}, release(ReleaseInstallation::download)},
         QStringLiteral("arrow.down.circle.fill"),
         Tone::accent,
         QStringLiteral("Version 2.0 is available"),
         QStringLiteral("Download size: 1.5 MB. The file opens in your browser."),
         QStringLiteral("Download…"),
         true},
        {{Kind::available, {}, release(std::nullopt)},
         QStringLiteral("arrow.down.circle.fill"),
         Tone::accent,
         QStringLiteral("Version 2.0 is available"),
         QStringLiteral("Download size: 1.5 MB. The file opens in your browser."),
         QStringLiteral("Install Update…"),
         true},
        {UpdateCheckState::failed(QStringLiteral("The update manifest is unexpectedly large.")), warning,
         Tone::warning, QStringLiteral("Could not check for updates"),
         QStringLiteral("The update manifest is unexpectedly large."), std::nullopt, true},
    };
    for (const Row& row : rows) {
        const UpdateCard card = updateCardFor(row.state);
        EXPECT_EQ(card,
                  (UpdateCard{row.symbol, row.tone, row.title, row.detail, row.install, row.checkEnabled}))
            << row.title.toStdString();
    }
}

// A launch that does not check at its start (simulator, demo, tests) never claims it does; once a
// check has run the card reads the same in every launch.
TEST(AboutTexts, TheCardBeforeAnyCheckSaysWhenOneHappens) {
    EXPECT_EQ(updateCardFor(UpdateCheckState::idle(), true).detail,
              QStringLiteral("Kestrune checks for updates when it opens."));
    EXPECT_EQ(updateCardFor(UpdateCheckState::idle(), false).detail,
              QStringLiteral("Kestrune checks for updates when you choose Check for Updates."));
    const UpdateCheckState upToDate{Kind::upToDate, QStringLiteral("1.4.2"), {}};
    EXPECT_EQ(updateCardFor(upToDate, false), updateCardFor(upToDate, true));
}

} // namespace
} // namespace kestrune

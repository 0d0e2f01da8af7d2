/*
 * Tests the screen model without widgets, a device or real packages. A fixture supplies every seam
 * from plain fields and holds each inspection open until the test decides its outcome by call
 * index. That makes late answers reproducible: a test can supersede an inspection or leave the
 * screen first, and only then let the old one finish. Model results are read after settle().
 */
#include "base/errors.h"
#include "translations/translation_hub_test_support.h"
#include "translations/translations_screen_model.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace kestrune {
namespace {

using testing_support::Gates;
using testing_support::settle;

struct InspectCall {
    QString folder;
    QStringList expectedTitleIDs;
    std::optional<QString> gameVersion;
};

// The path and the ID both come from the argument, so "one" gives "/packages/one" and "one", and
// comparing whole results tells two packages apart.
TranslationPackagePreflightResult packageOf(const char* id) {
    TranslationPackagePreflightResult preflight;
    preflight.sourceURL = QStringLiteral("/packages/%1").arg(QString::fromUtf8(id));
    preflight.packageID = QString::fromUtf8(id);
    return preflight;
}

const TranslationCatalogItem item{
    QStringLiteral("Game"), QStringLiteral("1.0"), QStringLiteral("0100ABCD00000000"), std::nullopt, {}};

class ScreenFixture {
public:
    // The seams capture this and read the fields when called, so a test may change a field after
    // construction and the model sees it at its next read.
    ScreenFixture()
        : model(TranslationsScreenModel::Seams{
              [this] { return sdCardReady; }, [this] { return operationRunning; },
              [this](QString notice, NoticeKind kind) {
                  notices.append(notice);
                  noticeKinds.append(kind);
              },
              [this]() -> std::optional<QString> {
                  ++chooserShown;
                  return chosen;
              },
              [this] { return snapshot; },
              [this](QString folder, QStringList expected, std::optional<QString> version, std::stop_token) {
                  // The arguments are recorded in call order, which is also the order of the
                  // gates: the first inspection is 0, the second 1. The stop token is ignored, so
                  // a stopped inspection can still deliver.
                  inspected.append({folder, expected, version});
                  return packages.next();
              }}) {}

    bool sdCardReady = true;
    bool operationRunning = false;
    std::optional<QString> chosen = QStringLiteral("/one");
    std::optional<GameLibrarySnapshot> snapshot;
    QStringList notices;
    QList<NoticeKind> noticeKinds;
    int chooserShown = 0;
    QList<InspectCall> inspected;
    Gates<TranslationPackagePreflightResult> packages;
    // Declared last, so it is built after the fields its seams use and destroyed before them.
    TranslationsScreenModel model;
};

TEST(TranslationsScreenModel, ButtonsFollowTheSDCardAndRunningWorkEachTimeTheyAreRead) {
    ScreenFixture screen;
    EXPECT_TRUE(screen.model.installButton().enabled);
    screen.operationRunning = true;
    EXPECT_FALSE(screen.model.installButton().enabled);
    // Running work blocks the button but not the card, which depends on the SD card alone.
    EXPECT_TRUE(screen.model.connectionCard().ready);
    screen.operationRunning = false;
    EXPECT_TRUE(screen.model.installButton().enabled);
    screen.sdCardReady = false;
    EXPECT_FALSE(screen.model.installButton().enabled);
    EXPECT_FALSE(screen.model.connectionCard().ready);
}

TEST(TranslationsScreenModel, WithoutTheSDCardOnlyANoticeShows) {
    ScreenFixture screen;
    screen.sdCardReady = false;
    screen.model.inspectPackage(item);
    EXPECT_EQ(screen.notices, QStringList{"Connect Switch in DBI"});
    EXPECT_EQ(screen.noticeKinds, QList<NoticeKind>{NoticeKind::failure});
    // The check comes before the chooser, so nobody picks a folder that could not be used.
    EXPECT_EQ(screen.chooserShown, 0);
    EXPECT_TRUE(screen.inspected.isEmpty());
}

TEST(TranslationsScreenModel, ADismissedChooserChangesNothing) {
    // Both forms of dismissal are covered: no value at all, and a value holding an empty string.
    for (const std::optional<QString>& chosen :
         {std::optional<QString>{}, std::optional<QString>{QString()}}) {
        ScreenFixture screen;
        screen.chosen = chosen;
        screen.model.inspectPackage(item);
        EXPECT_EQ(screen.chooserShown, 1);
        EXPECT_TRUE(screen.inspected.isEmpty());
        EXPECT_FALSE(screen.model.isInspecting());
    }
}

TEST(TranslationsScreenModel, InspectsForTheItemsTitleWithTheConnectedGamesVersion) {
    ScreenFixture screen;
    GameLibraryEntry game;
    // The library entry differs from the item on purpose: its ID is in lower case and its version
    // has white space around it. The match must ignore case, and " 1.0.2\n" must arrive as
    // "1.0.2".
    game.titleId = QStringLiteral("0100abcd00000000");
    game.version = QStringLiteral(" 1.0.2\n");
    screen.snapshot = GameLibrarySnapshot{1, 0, {game}};
    screen.model.inspectPackage(item);
    ASSERT_EQ(screen.inspected.size(), 1);
    EXPECT_EQ(screen.inspected[0].folder, QStringLiteral("/one"));
    // The ID passed on keeps the item's spelling, not the library's.
    EXPECT_EQ(screen.inspected[0].expectedTitleIDs, QStringList{"0100ABCD00000000"});
    EXPECT_EQ(screen.inspected[0].gameVersion, QStringLiteral("1.0.2"));

    screen.packages.succeed(0, packageOf("one"));
    settle();
    EXPECT_EQ(screen.model.packagePreflight(), packageOf("one"));
    EXPECT_FALSE(screen.model.packageError().has_value());
    screen.model.clearPackagePreflight();
    EXPECT_FALSE(screen.model.packagePreflight().has_value());
}

TEST(TranslationsScreenModel, ARefusedPackageOffersItsTextForTheAlert) {
    ScreenFixture screen;
    screen.model.inspectPackage(item);
    screen.packages.fail(0, std::make_exception_ptr(std::runtime_error("no atmosphere")));
    settle();
    EXPECT_FALSE(screen.model.packagePreflight().has_value());
    // Only the presence of a text is checked, not its wording.
    ASSERT_TRUE(screen.model.packageError().has_value());
    screen.model.clearPackageError();
    EXPECT_FALSE(screen.model.packageError().has_value());
}

TEST(TranslationsScreenModel, OnlyTheSecondFolderReportsAndNothingAfterTheScreenWentAway) {
    ScreenFixture screen;
    screen.model.inspectPackage(item);
    screen.chosen = QStringLiteral("/two");
    screen.model.inspectPackage(item);
    // The first inspection fails after the second has replaced it. Its error must be dropped, and
    // it must not clear the second one's running state.
    screen.packages.fail(0, std::make_exception_ptr(std::runtime_error("no atmosphere")));
    settle();
    EXPECT_FALSE(screen.model.packageError().has_value());
    EXPECT_TRUE(screen.model.isInspecting());
    screen.packages.succeed(1, packageOf("two"));
    settle();
    EXPECT_EQ(screen.model.packagePreflight(), packageOf("two"));

    ScreenFixture leaving;
    leaving.model.inspectPackage(item);
    leaving.model.disappear();
    // This inspection succeeds after the screen has gone, so a good result has to be dropped just
    // as an error is.
    leaving.packages.succeed(0, packageOf("one"));
    settle();
    EXPECT_FALSE(leaving.model.packagePreflight().has_value());
    EXPECT_FALSE(leaving.model.packageError().has_value());
}

} // namespace
} // namespace kestrune

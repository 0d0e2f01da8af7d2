/*
 * Drives the sheet model without widgets, through seams whose answers each test releases by hand.
 * The fixture records what the model asked for and hands out pending tasks, which a test then
 * completes or fails by index, in an order of its choosing. That makes late, superseded and
 * cancelled answers reproducible. After an answer, settle() comes before the checks, because the
 * model's coroutines have to resume first.
 */
#include "base/errors.h"
#include "translations/translation_hub_test_support.h"
#include "translations/translation_package_sheet_model.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace kestrune {
namespace {

using State = TranslationHubRules::SheetState;
using testing_support::Gates;

// The arguments of one call to the inspect seam, kept so that a test can check what the model
// passed on.
struct InspectCall {
    QString folder;
    QStringList expectedTitleIDs;
    std::optional<QString> gameVersion;
};

// Packages built from the same id compare equal and those from different ids do not, which is what
// the model's own comparisons rely on. The source path is unrelated to the folder names the tests
// inspect.
TranslationPackagePreflightResult packageOf(const char* id) {
    TranslationPackagePreflightResult preflight;
    preflight.sourceURL = QStringLiteral("/packages/%1").arg(QString::fromUtf8(id));
    preflight.packageID = QString::fromUtf8(id);
    return preflight;
}

// Carries its package along, so a test can tell which preparation a plan came from.
ManagedTranslationPlan planFor(const TranslationPackagePreflightResult& preflight) {
    ManagedTranslationPlan plan;
    plan.preflight = preflight;
    plan.deviceIdentity = QStringLiteral("switch-1");
    return plan;
}

// The seams capture this fixture, so it has to stay where it was built. The model is declared
// last: the gates and lists its seams use are constructed before it and destroyed after it.
class SheetFixture {
public:
    SheetFixture(std::optional<TranslationPackagePreflightResult> preflight, std::optional<QString> titleID)
        : model(TranslationPackageSheetModel::Seams{[this](TranslationPackagePreflightResult preflight) {
                                                        prepared.append(preflight);
                                                        return plans.next();
                                                    },
                                                    [this](QString folder, QStringList expected,
                                                           std::optional<QString> version, std::stop_token) {
                                                        inspected.append({folder, expected, version});
                                                        return packages.next();
                                                    }},
                std::move(preflight), std::move(titleID)) {}

    static void settle() { testing_support::settle(); }

    Gates<ManagedTranslationPlan> plans;
    Gates<TranslationPackagePreflightResult> packages;
    QList<TranslationPackagePreflightResult> prepared;
    QList<InspectCall> inspected;
    TranslationPackageSheetModel model;
};

// An ordinary failure, which the model turns into error text; cancellation is built separately
// because the model treats it differently.
std::exception_ptr failure(const char* text) {
    return std::make_exception_ptr(std::runtime_error(text));
}

TEST(TranslationPackageSheetModel, PreviewModePreparesThePlanOnceShown) {
    SheetFixture sheet(packageOf("a"), std::nullopt);
    EXPECT_EQ(sheet.plans.count(), 0);
    sheet.model.start();
    // Checked without settling: start() calls the plan seam before it returns.
    ASSERT_EQ(sheet.prepared, QList{packageOf("a")});
    EXPECT_EQ(sheet.model.state(), State::preparing);
    sheet.plans.succeed(0, planFor(packageOf("a")));
    sheet.settle();
    EXPECT_EQ(sheet.model.state(), State::ready);
    EXPECT_EQ(sheet.model.plan()->deviceIdentity, QStringLiteral("switch-1"));
}

TEST(TranslationPackageSheetModel, AFailedPreparationShowsItsTextAndACancelledOneNothing) {
    SheetFixture failing(packageOf("a"), std::nullopt);
    failing.model.start();
    failing.plans.fail(0, failure("No SD card"));
    failing.settle();
    EXPECT_EQ(failing.model.state(), State::failed);
    // Only the presence of text is checked, as the wording comes from describeError().
    EXPECT_FALSE(failing.model.error()->isEmpty());

    SheetFixture cancelled(packageOf("a"), std::nullopt);
    cancelled.model.start();
    cancelled.plans.fail(0, std::make_exception_ptr(CancellationError{}));
    cancelled.settle();
    // The cancelled run returns without writing a plan or an error, so the state is the same as
    // before the answer.
    EXPECT_EQ(cancelled.model.state(), State::preparing);
}

// Covers both jobs, one ending in success and one in failure. The answers arrive after close() has
// requested the stop, so neither the plan nor the error may reach the model. The running flags are
// already down because close() drops the sources itself.
TEST(TranslationPackageSheetModel, ClosingStopsEveryTaskAndNothingReportsAfterwards) {
    SheetFixture preview(packageOf("a"), std::nullopt);
    preview.model.start();
    preview.model.close();
    preview.plans.succeed(0, planFor(packageOf("a")));
    preview.settle();
    EXPECT_FALSE(preview.model.plan().has_value());
    EXPECT_FALSE(preview.model.isPreparing());

    SheetFixture installed(std::nullopt, QStringLiteral("0100ABCD00000000"));
    installed.model.start();
    installed.model.inspectFolder(QStringLiteral("/one"), std::nullopt);
    installed.model.close();
    installed.packages.fail(0, failure("Not a package"));
    installed.settle();
    EXPECT_FALSE(installed.model.error().has_value());
    EXPECT_FALSE(installed.model.isInspecting());
}

TEST(TranslationPackageSheetModel, InspectionAsksForTheSheetsTitleAndItsGameVersion) {
    SheetFixture titled(std::nullopt, QStringLiteral("0100ABCD00000000"));
    titled.model.start();
    // With no package in effect, start() has nothing to prepare and the sheet stays on the list.
    EXPECT_EQ(titled.model.state(), State::installedList);
    titled.model.inspectFolder(QStringLiteral("/one"), QStringLiteral("1.0.2"));
    ASSERT_EQ(titled.inspected.size(), 1);
    EXPECT_EQ(titled.inspected[0].expectedTitleIDs, QStringList{"0100ABCD00000000"});
    EXPECT_EQ(titled.inspected[0].gameVersion, QStringLiteral("1.0.2"));

    // Without a title there is nothing to expect and no game to ask about.
    SheetFixture untitled(std::nullopt, std::nullopt);
    untitled.model.inspectFolder(QStringLiteral("/one"), QStringLiteral("1.0.2"));
    ASSERT_EQ(untitled.inspected.size(), 1);
    EXPECT_TRUE(untitled.inspected[0].expectedTitleIDs.isEmpty());
    EXPECT_FALSE(untitled.inspected[0].gameVersion.has_value());
}

TEST(TranslationPackageSheetModel, AFailedInspectionKeepsTheListWithItsTextAndAnotherFolderCanFollow) {
    SheetFixture sheet(std::nullopt, QStringLiteral("0100ABCD00000000"));
    sheet.model.start();
    sheet.model.inspectFolder(QStringLiteral("/one"), std::nullopt);
    sheet.packages.fail(0, failure("Not a package"));
    sheet.settle();
    // The failure leaves the sheet without a package, so the error text accompanies the list
    // instead of switching to the failed state.
    EXPECT_EQ(sheet.model.state(), State::installedList);
    EXPECT_TRUE(sheet.model.error().has_value());

    sheet.model.inspectFolder(QStringLiteral("/two"), std::nullopt);
    // The old error goes as soon as the next folder is chosen, before its inspection has answered.
    EXPECT_FALSE(sheet.model.error().has_value());
    sheet.packages.succeed(1, packageOf("two"));
    sheet.settle();
    EXPECT_EQ(sheet.model.effectivePreflight(), packageOf("two"));
    // A successful inspection leads straight into preparing the plan, with no further call from
    // the test.
    EXPECT_EQ(sheet.model.state(), State::preparing);
    EXPECT_EQ(sheet.prepared, QList{packageOf("two")});
}

// Both endings of the older inspection are tried because they leave the coroutine by different
// routes: a success would replace the chosen package, a failure would set the error. The stop
// check has to hold back both.
TEST(TranslationPackageSheetModel, OnlyTheNewestFolderReportsWhateverTheOlderOneEndsWith) {
    struct Case {
        const char* name;
        bool olderFails;
    };
    for (const Case test : {Case{"older succeeds", false}, Case{"older fails", true}}) {
        SCOPED_TRACE(test.name);
        SheetFixture sheet(std::nullopt, QStringLiteral("0100ABCD00000000"));
        sheet.model.start();
        sheet.model.inspectFolder(QStringLiteral("/one"), std::nullopt);
        sheet.model.inspectFolder(QStringLiteral("/two"), std::nullopt);
        // The newer answers first; the older one's late answer must not replace it.
        sheet.packages.succeed(1, packageOf("two"));
        sheet.settle();
        if (test.olderFails)
            sheet.packages.fail(0, failure("Not a package"));
        else
            sheet.packages.succeed(0, packageOf("one"));
        sheet.settle();
        EXPECT_EQ(sheet.model.effectivePreflight(), packageOf("two"));
        EXPECT_FALSE(sheet.model.error().has_value());
        // A single preparation also shows that the late answer for the first folder did not start
        // another.
        EXPECT_EQ(sheet.prepared, QList{packageOf("two")});
    }
}

// Plan 0 belongs to package one and plan 1 to package two. Choosing the second folder clears
// package one, which stops its preparation, so plan 0 is dropped when it arrives and the sheet
// goes on waiting for plan 1.
TEST(TranslationPackageSheetModel, APlanForAPackageNoLongerShownIsDropped) {
    SheetFixture sheet(std::nullopt, QStringLiteral("0100ABCD00000000"));
    sheet.model.start();
    sheet.model.inspectFolder(QStringLiteral("/one"), std::nullopt);
    sheet.packages.succeed(0, packageOf("one"));
    sheet.settle();
    ASSERT_EQ(sheet.plans.count(), 1);

    // Another folder replaces the package while its plan is still being prepared.
    sheet.model.inspectFolder(QStringLiteral("/two"), std::nullopt);
    sheet.packages.succeed(1, packageOf("two"));
    sheet.settle();
    ASSERT_EQ(sheet.plans.count(), 2);
    sheet.plans.succeed(0, planFor(packageOf("one")));
    sheet.settle();
    // Without the drop, the sheet would offer package one's plan while showing package two.
    EXPECT_FALSE(sheet.model.plan().has_value());
    EXPECT_EQ(sheet.model.state(), State::preparing);

    sheet.plans.succeed(1, planFor(packageOf("two")));
    sheet.settle();
    ASSERT_TRUE(sheet.model.plan().has_value());
    EXPECT_EQ(sheet.model.plan()->preflight, packageOf("two"));
}

TEST(TranslationPackageSheetModel, TheSamePackageInspectedAgainIsPreparedAgain) {
    // Choosing a folder clears the package first, so even an identical result counts as new.
    SheetFixture sheet(std::nullopt, std::nullopt);
    sheet.model.start();
    for (int round = 0; round < 2; ++round) {
        sheet.model.inspectFolder(QStringLiteral("/one"), std::nullopt);
        sheet.packages.succeed(round, packageOf("one"));
        sheet.settle();
    }
    // Round 0 goes from no package to one, the first preparation. Round 1 clears it and sets it
    // again, the second. Without the clearing, the equal package would count as unchanged and the
    // total would stay at 1.
    EXPECT_EQ(sheet.prepared.size(), 2);
}

} // namespace
} // namespace kestrune

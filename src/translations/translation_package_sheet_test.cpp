#include "base/errors.h"
#include "translations/installed_translation_record_card.h"
#include "translations/translation_hub_test_support.h"
#include "translations/translation_package_sheet.h"
#include "ui/mtp_theme.h"
#include "ui/testing/render_capture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <stdexcept>

namespace kestrune {
namespace {

using Kind = ManagedTranslationActionKind;
using Status = ManagedTranslationStatus;
using State = TranslationHubRules::SheetState;
using testing_support::Gates;

const QString title = QStringLiteral("0100ABCD12345000");
const QString console = QStringLiteral("057E:3000:DBI:SERIAL-1");

TranslationPackagePreflightResult
packageOf(const char* id,
          TranslationPackageCompatibility compatibility = TranslationPackageCompatibility::unknown) {
    TranslationPackagePreflightResult preflight;
    preflight.sourceURL = QStringLiteral("/packages/%1").arg(QString::fromUtf8(id));
    preflight.packageID = QString::fromUtf8(id);
    preflight.titleIDs = {title};
    preflight.compatibility = compatibility;
    preflight.compatibilityDetail =
        compatibility == TranslationPackageCompatibility::mismatch
            ? QStringLiteral("Built for game version 1.0.0, the console has 1.2.0.")
            : QStringLiteral("No game version to compare with.");
    preflight.files = {{QStringLiteral("atmosphere/contents/0100ABCD12345000/romfs/msg.bin"), 2'400'000, {}}};
    preflight.totalBytes = 2'400'000;
    return preflight;
}

ManagedTranslationPlan planOf(const TranslationPackagePreflightResult& preflight, QList<Kind> kinds) {
    ManagedTranslationPlan plan;
    plan.preflight = preflight;
    plan.deviceIdentity = console;
    int index = 0;
    for (const Kind kind : kinds) {
        ManagedTranslationAction action;
        action.path =
            QStringLiteral("atmosphere/contents/0100ABCD12345000/romfs/text/file-%1.msbt").arg(++index);
        action.kind = kind;
        plan.actions.append(action);
    }
    return plan;
}

ManagedTranslationRecord recordOf(const char* packageID, const QString& titleID, const QString& device,
                                  Status status) {
    ManagedTranslationRecord record;
    record.id = QUuid::createUuid();
    record.packageID = QString::fromUtf8(packageID);
    record.titleIDs = {titleID};
    record.version = QStringLiteral("1.4");
    record.deviceIdentity = device;
    record.storageID = 0x00010001;
    record.storageName = QStringLiteral("SD Card");
    record.status = status;
    ManagedTranslationOwnedFile file;
    file.relativePath = QStringLiteral("atmosphere/contents/%1/romfs/%2.bin").arg(titleID, record.packageID);
    file.sha256 = QString(64, QLatin1Char('a'));
    file.bytes = 10;
    file.baselineState = ManagedTranslationOwnedFile::BaselineState::absent;
    record.files = {file};
    record.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    return record;
}

// The sheet over seams the test answers, a registry in a temporary folder and a device state the
// test changes.
class SheetTest : public ::testing::Test {
protected:
    SheetTest()
        : registry(StoreLocation(folder.filePath(QStringLiteral("registry.json")))) {}

    std::unique_ptr<TranslationPackageManagementView>
    sheet(std::optional<TranslationPackagePreflightResult> preflight, std::optional<QString> titleID) {
        TranslationPackageManagementView::Services services;
        services.registry = &registry;
        services.deviceState = [this] { return device; };
        services.gameLibrarySnapshot = [this] { return snapshot; };
        services.observe = [this](QObject*, std::function<void()> changed) { notify = std::move(changed); };
        services.chooseFolder = [this]() -> std::optional<QString> {
            if (folders.isEmpty())
                return std::nullopt;
            return folders.takeFirst();
        };
        services.install = [this](ManagedTranslationPlan plan) { installed.append(plan); };
        services.recordOperation = [this](ManagedTranslationOperation operation,
                                          ManagedTranslationRecord record) {
            asked.append({operation, record});
        };
        services.seams.preparePlan = [this](TranslationPackagePreflightResult) { return plans.next(); };
        services.seams.inspect = [this](QString folder, QStringList expected, std::optional<QString> version,
                                        std::stop_token) {
            inspected.append({folder, expected, version});
            return packages.next();
        };
        return std::make_unique<TranslationPackageManagementView>(std::move(services), std::move(preflight),
                                                                  std::move(titleID));
    }
    void changeDevice(bool operationRunning, bool transferring) {
        device.operationRunning = operationRunning;
        device.transferring = transferring;
        notify();
    }
    static void settle() { testing_support::settle(); }
    static bool shows(const QWidget& root, const char* name) {
        const auto* widget = root.findChild<QWidget*>(QString::fromLatin1(name));
        return widget && widget->isVisibleTo(&root);
    }
    static QString text(const QWidget& root, const char* name) {
        const auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }

    struct Inspection {
        QString folder;
        QStringList expected;
        std::optional<QString> version;
    };

    QTemporaryDir folder;
    ManagedTranslationRegistryStore registry;
    TranslationPackageManagementView::DeviceState device{false, false, QStringLiteral("Nintendo Switch"),
                                                         console};
    std::optional<GameLibrarySnapshot> snapshot;
    std::function<void()> notify;
    QStringList folders;
    Gates<ManagedTranslationPlan> plans;
    Gates<TranslationPackagePreflightResult> packages;
    QList<ManagedTranslationPlan> installed;
    QList<std::pair<ManagedTranslationOperation, ManagedTranslationRecord>> asked;
    QList<Inspection> inspected;
};

TEST_F(SheetTest, PreviewShowsThePackageThenItsPlanAndApprovalInstallsAndCloses) {
    auto view = sheet(packageOf("ru.pack"), std::nullopt);
    view->show();
    ASSERT_EQ(plans.count(), 1);
    EXPECT_EQ(text(*view, "deviceLine"), QStringLiteral("Device: Nintendo Switch"));
    EXPECT_EQ(text(*view, "packageLine"), QStringLiteral("Package ru.pack · 1 file · 2.4 MB"));
    EXPECT_TRUE(shows(*view, "preparingProgress"));
    EXPECT_FALSE(shows(*view, "approveButton"));
    EXPECT_FALSE(shows(*view, "installedList"));

    const ManagedTranslationPlan plan = planOf(packageOf("ru.pack"), {Kind::add, Kind::add, Kind::replace});
    plans.succeed(0, plan);
    settle();
    EXPECT_EQ(text(*view, "deviceLine"), QStringLiteral("Device: ") + console);
    EXPECT_EQ(text(*view, "actionsLine").toStdString(), "Actions: Add 2, Replace 1. Backups: 0 bytes.");
    EXPECT_FALSE(shows(*view, "preparingProgress"));
    EXPECT_FALSE(shows(*view, "conflictNote"));
    const auto* list = view->findChild<QTreeWidget*>(QStringLiteral("actionList"));
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(2)->text(0), plan.actions[2].path);
    EXPECT_EQ(list->topLevelItem(2)->text(1), QStringLiteral("Replace"));
    ASSERT_TRUE(view->approveButton()->isEnabled());

    view->approveButton()->click();
    EXPECT_EQ(installed, QList{plan});
    EXPECT_EQ(view->result(), QDialog::Accepted);
    EXPECT_FALSE(view->isVisible());
}

TEST_F(SheetTest, ApprovalFollowsConflictsCompatibilityAndRunningWorkWithoutReopening) {
    struct Case {
        const char* name;
        TranslationPackageCompatibility compatibility;
        QList<Kind> kinds;
        bool approvable;
    };
    for (const Case& test : {
             Case{"unknown compatibility", TranslationPackageCompatibility::unknown, {Kind::add}, true},
             Case{"mismatch", TranslationPackageCompatibility::mismatch, {Kind::add}, false},
             Case{"a conflict", TranslationPackageCompatibility::matched, {Kind::add, Kind::conflict}, false},
         }) {
        SCOPED_TRACE(test.name);
        device.operationRunning = device.transferring = false;
        const TranslationPackagePreflightResult package = packageOf("pack", test.compatibility);
        auto view = sheet(package, std::nullopt);
        view->show();
        plans.succeed(plans.count() - 1, planOf(package, test.kinds));
        settle();
        EXPECT_EQ(view->approveButton()->isEnabled(), test.approvable);
        EXPECT_EQ(shows(*view, "conflictNote"), test.kinds.contains(Kind::conflict));
        const auto* detail = view->findChild<QLabel*>(QStringLiteral("compatibilityDetail"));
        const bool red =
            detail->palette().color(QPalette::WindowText) == MTPTheme::blocker().resolved(detail);
        EXPECT_EQ(red, test.compatibility == TranslationPackageCompatibility::mismatch);

        // A disabled button starts nothing, whatever presses it.
        if (!test.approvable) {
            view->approveButton()->click();
            EXPECT_TRUE(view->isVisible());
            continue;
        }
        for (const auto& [operation, transfer] : {std::pair{true, false}, std::pair{false, true}}) {
            changeDevice(operation, transfer);
            EXPECT_FALSE(view->approveButton()->isEnabled());
        }
        changeDevice(false, false);
        EXPECT_TRUE(view->approveButton()->isEnabled());
    }
    EXPECT_TRUE(installed.isEmpty());
}

TEST_F(SheetTest, InstalledModeListsTheConnectedConsolesRecordsOfTheTitleAndFollowsTheRegistry) {
    const ManagedTranslationRecord lower = recordOf("ru.pack", title.toLower(), console, Status::enabled);
    ASSERT_TRUE(registry.upsert(
        recordOf("other.game", QStringLiteral("0100FFFF00000000"), console, Status::enabled)));
    ASSERT_TRUE(registry.upsert(
        recordOf("other.console", title, QStringLiteral("057E:3000:DBI:OTHER"), Status::enabled)));
    auto view = sheet(std::nullopt, title);
    view->show();
    EXPECT_EQ(plans.count(), 0);
    EXPECT_TRUE(shows(*view, "installedHint"));
    EXPECT_TRUE(view->recordCards().isEmpty());

    // Written in lower case by the engine, asked for in upper case.
    ASSERT_TRUE(registry.upsert(lower));
    ASSERT_EQ(view->recordCards().size(), 1);
    InstalledTranslationRecordCard* card = view->recordCards().first();
    EXPECT_EQ(card->record().id, lower.id);
    EXPECT_FALSE(shows(*view, "installedHint"));
    EXPECT_TRUE(shows(*view, "installedTitle"));
    EXPECT_TRUE(card->disableButton()->isVisibleTo(view.get()));

    // The engine disables it: the same card loses Disable, without the sheet being reopened.
    ManagedTranslationRecord disabled = lower;
    disabled.status = Status::disabled;
    ASSERT_TRUE(registry.upsert(disabled));
    ASSERT_EQ(view->recordCards(), QList{card});
    EXPECT_FALSE(card->disableButton()->isVisibleTo(view.get()));
    EXPECT_EQ(card->record().status, Status::disabled);

    // Rollback waits for running work, and then asks for its operation.
    changeDevice(false, true);
    EXPECT_FALSE(card->rollbackButton()->isEnabled());
    EXPECT_FALSE(view->chooseButton()->isEnabled());
    changeDevice(false, false);
    EXPECT_TRUE(view->chooseButton()->isEnabled());
    card->rollbackButton()->click();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].first, ManagedTranslationOperation::rollback);
    EXPECT_EQ(asked[0].second, disabled);
    EXPECT_TRUE(view->isVisible()) << "record operations leave the sheet open";

    ASSERT_TRUE(registry.remove(disabled));
    EXPECT_TRUE(view->recordCards().isEmpty());
    EXPECT_TRUE(shows(*view, "installedHint"));

    // Without a connected console nothing is listed.
    ASSERT_TRUE(registry.upsert(lower));
    device.deviceIdentity.reset();
    notify();
    EXPECT_TRUE(view->recordCards().isEmpty());
}

TEST_F(SheetTest, ChoosingAPackageInspectsItForTheTitleAndOnlyTheNewestFolderCounts) {
    GameLibraryEntry game;
    game.titleId = title.toLower();
    game.version = QStringLiteral(" 1.2.0\n");
    snapshot = GameLibrarySnapshot{};
    snapshot->games = {game};
    auto view = sheet(std::nullopt, title);
    view->show();

    // A dismissed chooser changes nothing.
    view->chooseButton()->click();
    EXPECT_TRUE(inspected.isEmpty());

    folders = {QStringLiteral("/one"), QStringLiteral("/two")};
    view->chooseButton()->click();
    view->chooseButton()->click();
    ASSERT_EQ(inspected.size(), 2);
    EXPECT_EQ(inspected[0].expected, QStringList{title});
    EXPECT_EQ(inspected[0].version, QStringLiteral("1.2.0"));
    EXPECT_EQ(inspected[1].folder, QStringLiteral("/two"));

    // The first folder's late failure never shows over the second choice.
    packages.fail(0, std::make_exception_ptr(std::runtime_error("Not a package")));
    settle();
    EXPECT_FALSE(shows(*view, "errorText"));
    EXPECT_TRUE(shows(*view, "installedList"));

    packages.succeed(1, packageOf("two"));
    settle();
    EXPECT_EQ(view->model().state(), State::preparing);
    EXPECT_TRUE(shows(*view, "packagePreview"));
    EXPECT_FALSE(shows(*view, "installedList"));
    EXPECT_EQ(text(*view, "packageLine"), QStringLiteral("Package two · 1 file · 2.4 MB"));
    ASSERT_EQ(plans.count(), 1);

    plans.fail(0, std::make_exception_ptr(std::runtime_error("Connect Switch in DBI")));
    settle();
    EXPECT_EQ(view->model().state(), State::failed);
    EXPECT_EQ(text(*view, "errorText"), QStringLiteral("Connect Switch in DBI"));
    EXPECT_FALSE(shows(*view, "preparingProgress"));
    EXPECT_FALSE(shows(*view, "approveButton"));
}

TEST_F(SheetTest, EveryWayOfClosingStopsTheRunningWork) {
    const std::vector<std::pair<const char*, std::function<void(TranslationPackageManagementView&)>>> ways = {
        {"Cancel", [](TranslationPackageManagementView& view) { view.cancelButton()->click(); }},
        {"Escape", [](TranslationPackageManagementView& view) { QTest::keyClick(&view, Qt::Key_Escape); }},
        {"window close", [](TranslationPackageManagementView& view) { view.close(); }},
    };
    for (const auto& [name, closeSheet] : ways) {
        SCOPED_TRACE(name);
        auto view = sheet(packageOf("pack"), std::nullopt);
        view->show();
        ASSERT_TRUE(view->model().isPreparing());
        closeSheet(*view);
        EXPECT_FALSE(view->isVisible());
        EXPECT_FALSE(view->model().isPreparing());
        plans.succeed(plans.count() - 1, planOf(packageOf("pack"), {Kind::add}));
        settle();
        EXPECT_FALSE(view->model().plan().has_value());
    }
    // A running inspection stops too.
    folders = {QStringLiteral("/one")};
    auto view = sheet(std::nullopt, title);
    view->show();
    view->chooseButton()->click();
    ASSERT_TRUE(view->model().isInspecting());
    view->cancelButton()->click();
    EXPECT_FALSE(view->model().isInspecting());
    EXPECT_TRUE(installed.isEmpty());
}

TEST_F(SheetTest, EachStateRendersInBothAppearances) {
    ASSERT_TRUE(registry.upsert(recordOf("ru.pack", title, console, Status::enabled)));
    ManagedTranslationRecord partial = recordOf("ru.pack.fonts", title, console, Status::partial);
    partial.version.reset();
    ASSERT_TRUE(registry.upsert(partial));

    const auto render = [](TranslationPackageManagementView& view, const char* name) {
        view.resize(TranslationPackageManagementView::minimumSheetWidth,
                    TranslationPackageManagementView::minimumSheetHeight);
        for (const bool dark : {false, true})
            EXPECT_FALSE(render::renderInAppearance(view, QString::fromLatin1(name), dark).isNull());
    };

    auto list = sheet(std::nullopt, title);
    list->show();
    render(*list, "translation-sheet-installed-list");
    folders = {QStringLiteral("/broken")};
    list->chooseButton()->click();
    render(*list, "translation-sheet-inspecting");
    packages.fail(0, std::make_exception_ptr(std::runtime_error("The folder has no atmosphere folder.")));
    settle();
    render(*list, "translation-sheet-inspection-failed");

    auto empty = sheet(std::nullopt, QStringLiteral("0100000000000000"));
    empty->show();
    render(*empty, "translation-sheet-no-records");

    auto preparing = sheet(packageOf("ru.pack"), std::nullopt);
    preparing->show();
    render(*preparing, "translation-sheet-preparing");

    const TranslationPackagePreflightResult mismatch =
        packageOf("ru.pack", TranslationPackageCompatibility::mismatch);
    auto ready = sheet(mismatch, std::nullopt);
    ready->show();
    plans.succeed(plans.count() - 1,
                  planOf(mismatch, {Kind::add, Kind::add, Kind::replace, Kind::unchanged, Kind::conflict}));
    settle();
    render(*ready, "translation-sheet-ready-blocked");

    auto plain = sheet(packageOf("ru.pack", TranslationPackageCompatibility::matched), std::nullopt);
    plain->show();
    plans.succeed(plans.count() - 1, planOf(packageOf("ru.pack"), {Kind::add, Kind::replace}));
    settle();
    render(*plain, "translation-sheet-ready");

    auto failed = sheet(packageOf("ru.pack"), std::nullopt);
    failed->show();
    plans.fail(plans.count() - 1, std::make_exception_ptr(std::runtime_error(
                                      "Connect Switch in DBI and keep the SD Card storage available.")));
    settle();
    render(*failed, "translation-sheet-failed");

    InstalledTranslationRecordCard card(partial);
    card.resize(420, card.sizeHint().height());
    for (const bool dark : {false, true})
        EXPECT_FALSE(
            render::renderInAppearance(card, QStringLiteral("translation-record-card"), dark).isNull());
}

} // namespace
} // namespace kestrune

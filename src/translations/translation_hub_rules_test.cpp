#include "connection/switch_hub_section.h"
#include "translations/translation_hub_rules.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace TranslationHubRules;
using Kind = ManagedTranslationActionKind;
using Status = ManagedTranslationStatus;
using Compatibility = TranslationPackageCompatibility;

TranslationCatalogItem itemOf(const char* version, std::optional<QString> verified) {
    return {QStringLiteral("Game"),
            QString::fromUtf8(version),
            QStringLiteral("0100ABCD00000000"),
            std::move(verified),
            {}};
}

TEST(TranslationHubRules, VerifiedOnlyWhenTheVerifiedVersionIsTheVersionExactly) {
    struct Case {
        const char* name;
        const char* version;
        std::optional<QString> verified;
        bool expected;
    };
    const Case cases[] = {
        {"equal", "1.2b", QStringLiteral("1.2b"), true},
        {"absent", "1.2b", std::nullopt, false},
        {"another version", "1.2b", QStringLiteral("1.2a"), false},
        {"only letter case differs", "1.2b", QStringLiteral("1.2B"), false},
        {"surrounding blank", "1.2b", QStringLiteral("1.2b "), false},
        {"both empty", "", QString(), true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TranslationCatalogItem item = itemOf(test.version, test.verified);
        EXPECT_EQ(isVerifiedOnHardware(item), test.expected);
        const SymbolText expected =
            test.expected ? SymbolText{"Verified on hardware", "checkmark.seal.fill", Tone::success}
                          : SymbolText{"Test build", "testtube.2", Tone::secondary};
        EXPECT_EQ(verifiedStatus(item), expected);
    }
}

TEST(TranslationHubRules, InstallingNeedsTheSDCardAndNoRunningOperation) {
    struct Case {
        bool sdCardReady;
        bool operationRunning;
        bool allowed;
    };
    const Case cases[] = {
        {true, false, true}, {true, true, false}, {false, false, false}, {false, true, false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message()
                     << "ready " << test.sdCardReady << " running " << test.operationRunning);
        EXPECT_EQ(installAllowed(test.sdCardReady, test.operationRunning), test.allowed);
        const ButtonState button = catalogueInstallButton(test.sdCardReady, test.operationRunning);
        EXPECT_EQ(button.enabled, test.allowed);
        EXPECT_EQ(button.label.text, test.allowed ? "Choose package and install" : "Connect Switch in DBI");
        // The card tells about the SD card alone: a running operation does not make it "not ready".
        EXPECT_EQ(connectionCard(test.sdCardReady).ready, test.sdCardReady);
    }
    EXPECT_FALSE(connectionCard(true).detail.has_value());
    EXPECT_TRUE(connectionCard(false).detail.has_value());
}

GameLibraryEntry gameOf(const char* titleID, std::optional<QString> version) {
    GameLibraryEntry game;
    game.titleId = QString::fromUtf8(titleID);
    game.name = QStringLiteral("Game");
    game.version = std::move(version);
    return game;
}

TEST(TranslationHubRules, ConnectedGameVersionIsTheOneMatchingGamesTrimmedVersion) {
    const QString title = QStringLiteral("0100ABCD00000000");
    struct Case {
        const char* name;
        std::optional<QList<GameLibraryEntry>> games;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"no snapshot", std::nullopt, std::nullopt},
        {"empty library", QList<GameLibraryEntry>{}, std::nullopt},
        {"exact match", QList{gameOf("0100ABCD00000000", QStringLiteral("1.0.2"))}, QStringLiteral("1.0.2")},
        {"lower-case id in the library", QList{gameOf("0100abcd00000000", QStringLiteral("1.0.2"))},
         QStringLiteral("1.0.2")},
        {"other games ignored",
         QList{gameOf("0100000000000001", QStringLiteral("9")),
               gameOf("0100ABCD00000000", QStringLiteral("2"))},
         QStringLiteral("2")},
        {"surrounding blanks and a line break", QList{gameOf("0100ABCD00000000", QStringLiteral(" 1.0.2\n"))},
         QStringLiteral("1.0.2")},
        {"inner blank kept", QList{gameOf("0100ABCD00000000", QStringLiteral("1.0 beta"))},
         QStringLiteral("1.0 beta")},
        {"version of spaces", QList{gameOf("0100ABCD00000000", QStringLiteral("   "))}, std::nullopt},
        {"no version", QList{gameOf("0100ABCD00000000", std::nullopt)}, std::nullopt},
        {"two games differing in case",
         QList{gameOf("0100ABCD00000000", QStringLiteral("1")),
               gameOf("0100abcd00000000", QStringLiteral("1"))},
         std::nullopt},
        {"a second match without a version still makes it ambiguous",
         QList{gameOf("0100ABCD00000000", QStringLiteral("1")), gameOf("0100ABCD00000000", std::nullopt)},
         std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::optional<GameLibrarySnapshot> snapshot;
        if (test.games)
            snapshot = GameLibrarySnapshot{1, 0, *test.games};
        EXPECT_EQ(exactConnectedGameVersion(title, snapshot), test.expected);
    }
    const std::optional<GameLibrarySnapshot> lower =
        GameLibrarySnapshot{1, 0, {gameOf("0100ABCD00000000", QStringLiteral("3"))}};
    EXPECT_EQ(exactConnectedGameVersion(QStringLiteral("0100abcd00000000"), lower), QStringLiteral("3"));
}

ManagedTranslationPlan planOf(std::initializer_list<Kind> kinds) {
    ManagedTranslationPlan plan;
    plan.deviceIdentity = QStringLiteral("switch-1");
    int index = 0;
    for (const Kind kind : kinds) {
        ManagedTranslationAction action;
        action.path = QStringLiteral("atmosphere/contents/f%1").arg(index++);
        action.kind = kind;
        if (kind == Kind::conflict)
            action.conflictOwner = QStringLiteral("other");
        plan.actions.append(action);
    }
    return plan;
}

TEST(TranslationHubRules, ActionSummaryCountsKindsInTheirFixedOrder) {
    struct Case {
        const char* name;
        ManagedTranslationPlan plan;
        const char* expected;
    };
    const Case cases[] = {
        {"empty plan", planOf({}), ""},
        {"kinds out of order",
         planOf({Kind::conflict, Kind::add, Kind::replace, Kind::add, Kind::conflict, Kind::add}),
         "Add 3, Replace 1, Conflict 2"},
        {"every kind", planOf({Kind::remove, Kind::unchanged, Kind::conflict, Kind::replace, Kind::add}),
         "Add 1, Replace 1, Unchanged 1, Conflict 1, Remove 1"},
        {"only removals", planOf({Kind::remove, Kind::remove}), "Remove 2"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(actionSummary(test.plan), QString::fromUtf8(test.expected));
    }
    // The empty summary leaves nothing between the label and its full stop.
    EXPECT_TRUE(actionsLine(planOf({}), QLocale::c()).startsWith(QStringLiteral("Actions: . Backups: 0")));
}

TEST(TranslationHubRules, PackageAndDeviceLines) {
    TranslationPackagePreflightResult preflight;
    preflight.packageID = QStringLiteral("ru.pack");
    for (int index = 0; index < 1234; ++index)
        preflight.files.append(TranslationPackageFile{});
    preflight.totalBytes = 0;
    // The file count is plain digits whatever the locale groups; a value holding "%2" stays as is.
    const QString line = packageLine(preflight, QLocale(QLocale::English));
    EXPECT_TRUE(line.startsWith(QStringLiteral("Package ru.pack · 1234 files · "))) << line.toStdString();
    preflight.packageID = QStringLiteral("odd%2");
    EXPECT_TRUE(
        packageLine(preflight, QLocale::c()).startsWith(QStringLiteral("Package odd%2 · 1234 files")));

    const ManagedTranslationPlan plan = planOf({});
    EXPECT_EQ(deviceLine(std::nullopt, QStringLiteral("My Switch")), QStringLiteral("Device: My Switch"));
    EXPECT_EQ(deviceLine(plan, QStringLiteral("My Switch")), QStringLiteral("Device: switch-1"));
}

TEST(TranslationHubRules, ApprovalAndChoosingFollowConflictsCompatibilityAndRunningWork) {
    struct Case {
        const char* name;
        bool conflict;
        Compatibility compatibility;
        bool operation;
        bool transfer;
        bool approve;
        bool choose;
    };
    const Case cases[] = {
        {"clear, matched", false, Compatibility::matched, false, false, true, true},
        {"unknown compatibility allows", false, Compatibility::unknown, false, false, true, true},
        {"mismatch blocks even without conflicts", false, Compatibility::mismatch, false, false, false, true},
        {"a conflict blocks", true, Compatibility::matched, false, false, false, true},
        {"a device operation blocks both", false, Compatibility::matched, true, false, false, false},
        {"a transfer blocks both", false, Compatibility::matched, false, true, false, false},
        {"everything at once", true, Compatibility::mismatch, true, true, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ManagedTranslationPlan plan =
            test.conflict ? planOf({Kind::add, Kind::conflict}) : planOf({Kind::add, Kind::replace});
        EXPECT_EQ(canApproveAndInstall(plan, test.compatibility, test.operation, test.transfer),
                  test.approve);
        EXPECT_EQ(canChoosePackage(test.operation, test.transfer), test.choose);
        EXPECT_EQ(canRollback(test.operation, test.transfer), test.choose);
    }
    EXPECT_EQ(compatibilityTone(Compatibility::mismatch), Tone::danger);
    EXPECT_EQ(compatibilityTone(Compatibility::unknown), Tone::secondary);
    EXPECT_EQ(compatibilityTone(Compatibility::matched), Tone::secondary);
}

TEST(TranslationHubRules, SheetStateFromWhatTheSheetHolds) {
    EXPECT_EQ(sheetState(false, false, false), SheetState::installedList);
    // A failed inspection in installed mode keeps the list, with the error above it.
    EXPECT_EQ(sheetState(false, false, true), SheetState::installedList);
    EXPECT_EQ(sheetState(true, false, false), SheetState::preparing);
    EXPECT_EQ(sheetState(true, true, false), SheetState::ready);
    EXPECT_EQ(sheetState(true, false, true), SheetState::failed);
}

ManagedTranslationRecord recordOf(const char* package, const char* device, QStringList titles,
                                  Status status = Status::enabled) {
    ManagedTranslationRecord record;
    record.id = QUuid::createUuid();
    record.packageID = QString::fromUtf8(package);
    record.deviceIdentity = QString::fromUtf8(device);
    record.titleIDs = std::move(titles);
    record.status = status;
    return record;
}

TEST(TranslationHubRules, ShownRecordsAreTheConnectedConsolesForTheTitleInRegistryOrder) {
    const QList<ManagedTranslationRecord> records{
        recordOf("b", "switch-1", {"0100abcd00000000"}),
        recordOf("other-console", "switch-2", {"0100ABCD00000000"}),
        recordOf("other-title", "switch-1", {"0100000000000001"}),
        recordOf("a", "switch-1", {"0100000000000001", "0100ABCD00000000"}),
        recordOf("device-case", "SWITCH-1", {"0100ABCD00000000"}),
    };
    const auto packages = [](const QList<ManagedTranslationRecord>& shown) {
        QStringList ids;
        for (const ManagedTranslationRecord& record : shown)
            ids.append(record.packageID);
        return ids;
    };
    const QString device = QStringLiteral("switch-1");
    EXPECT_EQ(packages(shownRecords(records, device, QStringLiteral("0100ABCD00000000"))),
              (QStringList{"b", "a"}));
    EXPECT_EQ(packages(shownRecords(records, device, std::nullopt)), (QStringList{"b", "other-title", "a"}));
    EXPECT_TRUE(shownRecords(records, device, QStringLiteral("0100FFFF00000000")).isEmpty());
    EXPECT_TRUE(shownRecords(records, std::nullopt, std::nullopt).isEmpty());
}

TEST(TranslationHubRules, RecordCardOffersDisableOnlyWhileEnabled) {
    const std::pair<Status, const char*> cases[] = {{Status::preparing, "Preparing"},
                                                    {Status::enabled, "Enabled"},
                                                    {Status::disabled, "Disabled"},
                                                    {Status::partial, "Partial"},
                                                    {Status::failed, "Failed"}};
    for (const auto& [status, label] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(statusLabel(status), QString::fromUtf8(label));
        EXPECT_EQ(offersDisable(status), status == Status::enabled);
    }
    ManagedTranslationRecord record = recordOf("p", "switch-1", {});
    EXPECT_EQ(recordVersionText(record), QStringLiteral("Unknown version"));
    record.version = QStringLiteral("2.0");
    EXPECT_EQ(recordVersionText(record), QStringLiteral("2.0"));
}

TEST(TranslationHubRules, HubSectionsReadOnlyTheirExactTexts) {
    EXPECT_EQ(allCases<SwitchHubSection>(), (QList{SwitchHubSection::wiki, SwitchHubSection::translations}));
    EXPECT_EQ(fromRawValue<SwitchHubSection>(QStringLiteral("translations")), SwitchHubSection::translations);
    EXPECT_EQ(rawValue(SwitchHubSection::wiki), QStringLiteral("wiki"));
    for (const char* text : {"Wiki", "", " wiki", "browser"})
        EXPECT_FALSE(fromRawValue<SwitchHubSection>(QString::fromUtf8(text)).has_value()) << text;
}

} // namespace
} // namespace kestrune

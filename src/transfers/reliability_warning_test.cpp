/*
 * Pins the raw texts of the warning enums and the connection stages, what makes two warnings
 * equal, and how stage labels follow the interface language. The raw-text test goes through every
 * enumerator by its index, so its lists must stay in declaration order. The label test installs a
 * shared settings store for its own length and takes it out at the end.
 */
#include "base/localization.h"
#include "base/settings_store.h"
#include "transfers/connection_diagnostic_stage.h"
#include "transfers/reliability_warning.h"

#include <gtest/gtest.h>

using namespace kestrune;
using Warning = ReliabilityWarning;

TEST(ReliabilityWarning, RawValuesAreExactCaseNames) {
    const QStringList kinds{"identicalSkipped", "ambiguousConflict", "zeroItems",
                            "stalePath",        "cancelRecovery",    "dbiPackageSet"};
    // The casts rely on the enumerators counting up from 0: index 2 is zeroItems in both the enum
    // and the list. A case inserted in the middle of the enum shifts the later pairs and fails
    // here.
    for (int i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(Warning::rawValue(static_cast<Warning::Kind>(i)), kinds[i]);
        EXPECT_EQ(Warning::kindFromRawValue(kinds[i]), static_cast<Warning::Kind>(i));
    }
    const QStringList reasons{"unknownParentPath", "unconfirmedDevice", "unverifiedSource",
                              "changedDestination", "missingParentPath"};
    for (int i = 0; i < reasons.size(); ++i)
        EXPECT_EQ(Warning::recoveryReasonFromRawValue(reasons[i]), static_cast<Warning::RecoveryReason>(i));
    const QStringList stages{"discovery",          "interfaceOwnership", "mtpBootstrap",
                             "storageEnumeration", "rootListing",        "ready"};
    QStringList listed;
    for (ConnectionDiagnosticStage stage : ConnectionDiagnosticStage::allCases())
        listed << stage.rawValue();
    EXPECT_EQ(listed, stages);
    EXPECT_EQ(ConnectionDiagnosticStage::fromRawValue(QStringLiteral("rootListing")),
              ConnectionDiagnosticStage::rootListing);

    // Each text goes to all three readers. Most are near misses that differ from a real case only
    // in capitals or a hyphen, such as "Ready" for the stage "ready".
    for (const char* unknown : {"ZeroItems", "zero-items", "", "Ready", "unknownparentpath"}) {
        const QString text = QString::fromLatin1(unknown);
        EXPECT_FALSE(Warning::kindFromRawValue(text).has_value()) << unknown;
        EXPECT_FALSE(Warning::recoveryReasonFromRawValue(text).has_value()) << unknown;
        EXPECT_FALSE(ConnectionDiagnosticStage::fromRawValue(text).has_value()) << unknown;
    }
}

TEST(ReliabilityWarning, EqualityCoversIdentityAndRecovery) {
    // Positional, so it follows the field order of the struct: recovery, id, kind, then the three
    // texts. The language forms stay empty.
    Warning a{std::nullopt, QUuid::createUuid(), Warning::Kind::zeroItems, "t", "m", "s"};
    Warning b = a;
    EXPECT_EQ(a, b);
    b.id = QUuid::createUuid();
    EXPECT_NE(a, b);
    b = a;
    b.recovery = Warning::Recovery{QUuid::createUuid(), Warning::RecoveryReason::missingParentPath};
    EXPECT_NE(a, b);
    // Same transfer but another reason, so still unequal; the next step aligns the reason and
    // equality returns.
    a.recovery = Warning::Recovery{b.recovery->transferID, Warning::RecoveryReason::unknownParentPath};
    EXPECT_NE(a, b);
    a.recovery->reason = Warning::RecoveryReason::missingParentPath;
    EXPECT_EQ(a, b);
}

TEST(ConnectionDiagnosticStage, LabelsFollowTheInterfaceLanguageWithEnglishAsFallback) {
    const auto store = SettingsStore::inMemory();
    setInterfaceSettingsStore(store);
    const QStringList english{"Looking for a USB device", "Taking control of the USB interface",
                              "Starting the MTP session", "Reading device storage",
                              "Reading the first folder", "Ready"};
    for (const char* language : {"en", "ru"}) {
        // Labels are collected again after each switch, because they are worked out when asked
        // for.
        store->setValue(QStringLiteral("language"), QString::fromLatin1(language));
        QStringList labels;
        for (ConnectionDiagnosticStage stage : ConnectionDiagnosticStage::allCases())
            labels << stage.label();
        ASSERT_EQ(labels.size(), english.size());
        for (int i = 0; i < labels.size(); ++i)
            EXPECT_EQ(labels[i], localized(english[i])) << language;
    }
    store->setValue(QStringLiteral("language"), QStringLiteral("en"));
    // The loop compares two lookups with each other; this one checks against a fixed word.
    EXPECT_EQ(ConnectionDiagnosticStage(ConnectionDiagnosticStage::ready).label(), QStringLiteral("Ready"));
    // The setting is shared by the whole process, so later tests must not inherit this store.
    setInterfaceSettingsStore(nullptr);
}

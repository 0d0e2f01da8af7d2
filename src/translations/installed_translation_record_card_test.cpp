/*
 * Drives the card through its setters, its two buttons and its signal, with no registry or device
 * behind it. A record built with a chosen status goes in, and the tests look at which buttons are
 * hidden or enabled, what a click asks for, and how the labels treat markup in the record's text.
 */
#include "translations/installed_translation_record_card.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Status = ManagedTranslationStatus;

// A new random id for each call lets a test tell which record a signal carried. The version stays
// empty unless the test sets it.
ManagedTranslationRecord recordOf(Status status) {
    ManagedTranslationRecord record;
    record.id = QUuid::createUuid();
    record.packageID = QStringLiteral("ru.pack");
    record.deviceIdentity = QStringLiteral("switch-1");
    record.status = status;
    return record;
}

TEST(InstalledTranslationRecordCard, LosesDisableWhenTheRecordLeavesEnabledWithoutBeingRebuilt) {
    InstalledTranslationRecordCard card(recordOf(Status::enabled));
    // The card is not shown here, so isVisible would be false for its children in either case;
    // isHidden tells the two states apart.
    EXPECT_FALSE(card.disableButton()->isHidden());
    for (const Status status : {Status::preparing, Status::disabled, Status::partial, Status::failed}) {
        card.setRecord(recordOf(status));
        EXPECT_TRUE(card.disableButton()->isHidden());
        EXPECT_FALSE(card.rollbackButton()->isHidden());
    }
    card.setRecord(recordOf(Status::enabled));
    EXPECT_FALSE(card.disableButton()->isHidden());
}

TEST(InstalledTranslationRecordCard, RunningWorkHoldsRollbackOnlyAndButtonsAskForTheirOperation) {
    InstalledTranslationRecordCard card(recordOf(Status::enabled));
    QSignalSpy asked(&card, &InstalledTranslationRecordCard::operationRequested);
    for (const auto& [operation, transfer] : {std::pair{true, false}, std::pair{false, true}}) {
        card.setDeviceWorkRunning(operation, transfer);
        EXPECT_FALSE(card.rollbackButton()->isEnabled());
        EXPECT_TRUE(card.disableButton()->isEnabled());
    }
    // The transfer set by the last round is still on, so this click shows that Disable asks for
    // its operation while work runs.
    card.disableButton()->click();
    card.setDeviceWorkRunning(false, false);
    EXPECT_TRUE(card.rollbackButton()->isEnabled());
    card.rollbackButton()->click();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0][0].value<ManagedTranslationOperation>(), ManagedTranslationOperation::disable);
    EXPECT_EQ(asked[1][0].value<ManagedTranslationOperation>(), ManagedTranslationOperation::rollback);
    EXPECT_EQ(asked[1][1].value<ManagedTranslationRecord>().id, card.record().id);
}

// A label left to detect its format would render these tags, so both strings must stay plain text.
TEST(InstalledTranslationRecordCard, ShowsThePackagesOwnNamesAsWritten) {
    ManagedTranslationRecord record = recordOf(Status::enabled);
    record.packageID = QStringLiteral("<b>ru</b>.pack");
    record.version = QStringLiteral("<i>1.4</i>");
    const InstalledTranslationRecordCard card(record);
    int written = 0;
    for (const QLabel* label : card.findChildren<QLabel*>()) {
        if (!label->text().contains(QLatin1Char('<')))
            continue;
        ++written;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    // Without the count the test would pass when no label carried the marked-up text at all.
    EXPECT_EQ(written, 2);
}

} // namespace
} // namespace kestrune

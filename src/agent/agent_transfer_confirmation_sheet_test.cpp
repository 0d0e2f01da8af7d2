#include "agent/agent_transfer_confirmation_sheet.h"
#include "base/localization.h"
#include "ui/testing/render_capture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

AgentTransferRequest request(AgentTransferKind kind = AgentTransferKind::file) {
    AgentTransferRequest sent;
    sent.id = QStringLiteral("11111111-1111-4111-8111-111111111111");
    sent.source = QStringLiteral("/home/ana/Switch/Mods/Zelda Tears of the Kingdom/romfs-patch.nsp");
    sent.kind = kind;
    sent.destination = QStringLiteral("/games/patches/romfs-patch.nsp");
    return sent;
}

AgentDetails planDetails() {
    return AgentDetails{
        {QStringLiteral("device"), QStringLiteral("057E:3000:DBI:XAW10045237821")},
        {QStringLiteral("storage"), QStringLiteral("SD Card")},
        {QStringLiteral("files"), QStringLiteral("1")},
        {QStringLiteral("folders"), QStringLiteral("0")},
        {QStringLiteral("bytes"), QStringLiteral("1048576")},
        {QStringLiteral("replacements"), QStringLiteral("yes")},
    };
}

QStringList labels(const QList<AgentTransferSheetRow>& rows) {
    QStringList names;
    for (const AgentTransferSheetRow& row : rows)
        names.append(row.label);
    return names;
}

TEST(AgentTransferSheetRows, ShowWhatTheDetailsCarryAndNeverTheFolderCount) {
    const QStringList always{QStringLiteral("Source"), QStringLiteral("Kind"), QStringLiteral("Destination")};
    AgentDetails withoutBytes = planDetails();
    withoutBytes.remove(QStringLiteral("bytes"));
    const AgentDetails onlyFolders{{QStringLiteral("folders"), QStringLiteral("3")}};
    struct Case {
        const char* name;
        AgentDetails details;
        QStringList labels;
    };
    const QList<Case> cases{
        {"one-step transfer", {}, always},
        {"plan approval", planDetails(),
         always + QStringList{QStringLiteral("Device"), QStringLiteral("Storage"), QStringLiteral("Scope"),
                              QStringLiteral("Replacements")}},
        {"scope needs both counts", withoutBytes,
         always + QStringList{QStringLiteral("Device"), QStringLiteral("Storage"),
                              QStringLiteral("Replacements")}},
        {"folders alone", onlyFolders, always},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(labels(agentTransferSheetRows(request(), c.details)), c.labels);
    }
    // Values as they arrive: the counts are not reformatted, the kind is the protocol word.
    const QList<AgentTransferSheetRow> rows =
        agentTransferSheetRows(request(AgentTransferKind::layeredfs), planDetails());
    EXPECT_EQ(rows.at(1).value, QStringLiteral("layeredfs"));
    EXPECT_EQ(rows.at(5).value, QStringLiteral("1 file · 1048576 bytes"));
}

TEST(AgentTransferConfirmationSheet, KeysHandTheDecisionOnWithoutClosing) {
    int transfers = 0;
    int cancels = 0;
    AgentTransferConfirmationSheet sheet(request(), {}, {[&] { ++transfers; }, [&] { ++cancels; }});
    sheet.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&sheet, &escape);
    EXPECT_EQ(cancels, 1);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&sheet, &enter);
    EXPECT_EQ(transfers, 1);
    // Neither closes the sheet: the decided request does.
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.width(), AgentTransferConfirmationSheet::sheetWidth);

    // Values can be selected and copied; nothing in them is read as markup.
    int selectable = 0;
    for (QLabel* value : sheet.findChildren<QLabel*>(QStringLiteral("agentTransferDetailValue"))) {
        EXPECT_EQ(value->textFormat(), Qt::PlainText);
        EXPECT_TRUE(value->textInteractionFlags() & Qt::TextSelectableByMouse);
        ++selectable;
    }
    EXPECT_EQ(selectable, 3);
    auto* transfer = sheet.findChild<QPushButton*>(QStringLiteral("agentTransferConfirm"));
    ASSERT_TRUE(transfer);
    EXPECT_TRUE(transfer->isDefault());
}

TEST(AgentTransferConfirmationSheet, RendersOneStepAndPlanApprovalInBothAppearances) {
    for (const bool dark : {false, true}) {
        AgentTransferConfirmationSheet legacy(request(AgentTransferKind::layeredfs), {}, {});
        const QImage legacyImage =
            render::renderInAppearance(legacy, QStringLiteral("agent-transfer-sheet-legacy"), dark);
        EXPECT_EQ(legacyImage.width(),
                  AgentTransferConfirmationSheet::sheetWidth * legacyImage.devicePixelRatio());

        AgentTransferConfirmationSheet plan(request(), planDetails(), {});
        const QImage planImage =
            render::renderInAppearance(plan, QStringLiteral("agent-transfer-sheet-plan"), dark);
        EXPECT_EQ(plan.findChildren<QWidget*>(QStringLiteral("agentTransferDetailRow")).size(), 7);
        // Four more rows make the sheet taller; its width stays.
        EXPECT_GT(planImage.height(), legacyImage.height());
        EXPECT_EQ(planImage.width(), legacyImage.width());
    }
}

} // namespace
} // namespace kestrune

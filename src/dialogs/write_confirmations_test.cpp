#include "connection/connection_test_support.h"
#include "connection/device_session_controller.h"
#include "dialogs/user_dialogs.h"
#include "dialogs/write_confirmations.h"

#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

MTPStorage storageNamed(quint32 id, const QString& description) {
    MTPStorage storage;
    storage.id = id;
    storage.description = description;
    return storage;
}

class WriteConfirmationsTest : public ::testing::Test {
protected:
    void show(MTPDeviceProfile profile, const QList<MTPStorage>& storages) {
        controller.injectPresentationSnapshot(usbDevice(1, QStringLiteral("Nintendo Switch")), std::nullopt,
                                              profile, storages);
    }

    DeviceSessionController controller{
        DeviceSessionController::Options{.connector = {},
                                         .discovery = {},
                                         .automaticConnectionPolicy = [] { return false; },
                                         .startupRecovery = {},
                                         .pause = {}}};
    UserDialogs dialogs;
    WriteConfirmations confirmations{controller, dialogs};
};

TEST_F(WriteConfirmationsTest, OnlyTheSystemStoragesOfADBIDeviceNeedConfirmation) {
    struct Case {
        MTPDeviceProfile profile;
        QString description;
        bool needed;
    };
    const Case cases[] = {
        {MTPDeviceProfile::dbi, QStringLiteral("NAND SYSTEM"), true},
        {MTPDeviceProfile::dbi, QStringLiteral("NAND USER"), true},
        {MTPDeviceProfile::dbi, QStringLiteral("  nand user  "), true},
        {MTPDeviceProfile::dbi, QStringLiteral("SD Card install"), false},
        {MTPDeviceProfile::dbi, QStringLiteral("NAND install"), false},
        {MTPDeviceProfile::dbi, QStringLiteral("Saves"), false},
        {MTPDeviceProfile::android, QStringLiteral("nand system"), false},
        {MTPDeviceProfile::switchMedia, QStringLiteral("nand system"), false},
        {MTPDeviceProfile::generic, QStringLiteral("nand user"), false},
    };
    for (const Case& c : cases) {
        show(c.profile, {});
        EXPECT_EQ(confirmations.requiresSensitiveWriteConfirmation(storageNamed(7, c.description)), c.needed)
            << c.description.toStdString() << " on " << c.profile.rawValue().toStdString();
    }
}

TEST_F(WriteConfirmationsTest, AnOrdinaryStorageIsNeverAskedAbout) {
    show(MTPDeviceProfile::dbi, {storageNamed(1, QStringLiteral("SD Card"))});
    EXPECT_TRUE(confirmations.confirmSensitiveWriteIfNeeded(QStringLiteral("upload files"), 1));
    EXPECT_TRUE(confirmations.confirmSensitiveWriteIfNeeded(QStringLiteral("upload files"),
                                                            storageNamed(1, QStringLiteral("SD Card"))));
    EXPECT_TRUE(dialogs.askedAlerts().isEmpty());
}

TEST_F(WriteConfirmationsTest, ASystemStorageIsConfirmedOnlyByContinue) {
    const MTPStorage user = storageNamed(4, QStringLiteral("NAND USER"));
    show(MTPDeviceProfile::dbi, {user});

    dialogs.setNextAnswer(UserDialogs::Answer::choosing(0));
    EXPECT_TRUE(confirmations.confirmSensitiveWriteIfNeeded(QStringLiteral("delete items"), 4));
    ASSERT_EQ(dialogs.askedAlerts().size(), 1);
    const UserDialogs::Alert& alert = dialogs.askedAlerts().first();
    EXPECT_EQ(alert.style, UserDialogs::Style::critical);
    EXPECT_EQ(alert.message, QStringLiteral("Modify System Storage"));
    EXPECT_EQ(
        alert.informativeText,
        QStringLiteral("You are about to delete items in “NAND USER”. A mistake could damage console data. "
                       "Continue only if you understand what the file is for."));
    EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("Continue"), QStringLiteral("Cancel")}));
    EXPECT_FALSE(alert.bringsToFront);

    dialogs.setNextAnswer(UserDialogs::Answer::choosing(1));
    EXPECT_FALSE(confirmations.confirmSensitiveWriteIfNeeded(QStringLiteral("delete items"), user));
    dialogs.setNextAnswer(UserDialogs::Answer::closing());
    EXPECT_FALSE(confirmations.confirmSensitiveWriteIfNeeded(QStringLiteral("delete items"), user));
    // Nobody to ask: refused, never waved through.
    EXPECT_FALSE(confirmations.confirmSensitiveWriteIfNeeded(QStringLiteral("delete items"), user));
}

TEST_F(WriteConfirmationsTest, AStorageTheDeviceDoesNotListIsAskedAboutByItsIdentifier) {
    show(MTPDeviceProfile::dbi, {});
    dialogs.setNextAnswer(UserDialogs::Answer::choosing(1));
    EXPECT_FALSE(confirmations.confirmSensitiveWriteIfNeeded(QStringLiteral("upload files"), 0x00010001));
    ASSERT_EQ(dialogs.askedAlerts().size(), 1);
    EXPECT_TRUE(dialogs.askedAlerts().first().informativeText.contains(QStringLiteral("“Storage 00010001”")));

    show(MTPDeviceProfile::android, {});
    EXPECT_TRUE(confirmations.confirmSensitiveWriteIfNeeded(QStringLiteral("upload files"), 0x00010001));
    EXPECT_EQ(dialogs.askedAlerts().size(), 1);
}

TEST_F(WriteConfirmationsTest, ReplacingAndPromptingAnswerAsTheUserChose) {
    dialogs.setNextAnswer(UserDialogs::Answer::choosing(0));
    EXPECT_TRUE(confirmations.confirmReplacingFiles());
    const UserDialogs::Alert& alert = dialogs.askedAlerts().last();
    EXPECT_EQ(alert.style, UserDialogs::Style::warning);
    EXPECT_EQ(alert.message, QStringLiteral("Replace Existing Files?"));
    EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("Replace All"), QStringLiteral("Cancel")}));
    EXPECT_TRUE(alert.bringsToFront);
    dialogs.setNextAnswer(UserDialogs::Answer::choosing(1));
    EXPECT_FALSE(confirmations.confirmReplacingFiles());
    EXPECT_FALSE(confirmations.confirmReplacingFiles());

    dialogs.setNextAnswer(UserDialogs::Answer::typing(QString()));
    EXPECT_EQ(
        confirmations.prompt(QStringLiteral("New Folder"), QStringLiteral("Name"), QStringLiteral("Folder")),
        std::optional<QString>(QString()));
    EXPECT_EQ(dialogs.askedPrompts().last(),
              (UserDialogs::Prompt{QStringLiteral("New Folder"), QStringLiteral("Name"),
                                   QStringLiteral("Folder")}));
    dialogs.setNextAnswer(UserDialogs::Answer::typing(QStringLiteral("  spaced ")));
    EXPECT_EQ(confirmations.prompt(QStringLiteral("Rename"), QString(), QStringLiteral("a")),
              std::optional<QString>(QStringLiteral("  spaced ")));
    dialogs.setNextAnswer(UserDialogs::Answer::closing());
    EXPECT_EQ(confirmations.prompt(QStringLiteral("Rename"), QString(), QStringLiteral("a")), std::nullopt);
}

TEST_F(WriteConfirmationsTest, APresenterShowsWhatNoAnswerWasPreparedFor) {
    int shown = 0;
    UserDialogs presented({.alert =
                               [&](const UserDialogs::Alert&) {
                                   ++shown;
                                   return std::optional<qsizetype>(0);
                               },
                           .prompt = {}});
    presented.setNextAnswer(UserDialogs::Answer::choosing(1));
    EXPECT_EQ(presented.ask(UserDialogs::Alert{}), std::optional<qsizetype>(1));
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(presented.ask(UserDialogs::Alert{}), std::optional<qsizetype>(0));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(presented.ask(UserDialogs::Prompt{}), std::nullopt);
}

} // namespace
} // namespace kestrune::testing

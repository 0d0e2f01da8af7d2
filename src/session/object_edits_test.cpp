/*
 * Exercises name validation, renaming and deletion of device objects, mostly through a session on
 * top of a ScriptedDevice that records the commands it receives and holds the objects. A typical
 * test fills the device, opens a session, clears the commands recorded so far, acts, and then
 * compares the error text, the commands sent and what the device still holds. Refusals are
 * therefore checked from both sides: what the caller is told, and that the changing command was
 * not sent. The last test repeats renaming and deleting on the switch simulator, where the results
 * show up as local files.
 */
#include "base/errors.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mac_metadata_rules.h"
#include "session/mtp_device_session.h"
#include "session/name_rules.h"
#include "session/object_edits.h"
#include "testing/error_capture.h"
#include "testing/local_test_files.h"
#include "testing/scripted_device.h"
#include "testing/simulator_session.h"

#include <QDir>
#include <QFileInfo>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;
using Expected = UploadReplacementSnapshot::Expected;

constexpr quint32 storage = 0x10001;
constexpr quint32 root = mtp::rootParent;

// GoogleTest prints std::string readably in a failed comparison and accepts it after <<, so texts
// are converted before they are compared or used as labels.
std::string text(const QString& value) {
    return value.toStdString();
}

TEST(ValidatedName, TrimsAndRefusesWhatTheDeviceCannotName) {
    const QString refused = "Enter a valid name without the “/” character.";
    EXPECT_EQ(edits::validatedName("  Saves \n"), "Saves");
    // 254 characters is the longest plain name accepted here; 255 is refused below. The next line
    // passes 258 characters that trim down to 254, which shows that the length is judged after
    // trimming.
    EXPECT_EQ(edits::validatedName(QString(254, 'a')), QString(254, 'a'));
    EXPECT_EQ(edits::validatedName(QString(3, ' ') + QString(254, 'a') + ' '), QString(254, 'a'));
    EXPECT_EQ(edits::validatedName(".hidden"), ".hidden");
    // The null string, the blanks and " .. " become refusable through trimming. The NUL sits in
    // the middle of its name, so trimming cannot remove it, and it has to be found by looking
    // through the name.
    for (const QString& name : {QString(), QString("   "), QString("."), QString(".."), QString(" .. "),
                                QString("a/b"), QString("/"), QString("a") + QChar(u'\0') + "b"}) {
        EXPECT_EQ(text(errorText([&] { edits::validatedName(name); })), text(refused)) << text(name);
        EXPECT_EQ(errorCase([&] { edits::validatedName(name); }), MTPProtocolError::Case::unsupported);
    }
    // Names the console's card refuses are refused with the reason; none of them is worth a retry.
    const struct {
        // The second name has 200 characters, fewer than the 254 accepted above, but each “я”
        // takes two bytes in UTF-8, 400 in all. A plain count of characters would let it pass.
        QString name;
        // Taken from consoleNameRefusal itself, so the test checks that the reason is passed on
        // unchanged and does not pin its wording. For " a:b " the reason is that of the trimmed
        // name.
        QString refusal;
    } consoleRefusals[] = {
        {QString(255, 'a'), *consoleNameRefusal(QString(255, 'a'))},
        {QString(200, QChar(u'я')), *consoleNameRefusal(QString(200, QChar(u'я')))},
        {" a:b ", *consoleNameRefusal("a:b")},
    };
    for (const auto& c : consoleRefusals) {
        EXPECT_EQ(text(errorText([&] { edits::validatedName(c.name); })), text(c.refusal)) << text(c.name);
        EXPECT_EQ(errorCase([&] { edits::validatedName(c.name); }), MTPProtocolError::Case::unsupported);
    }
    // Two names that break the general rule and two that the console refuses: both kinds of error
    // have to say that a repeat would fail in the same way.
    for (const QString& name : {QString(), QString("a/b"), QString(255, 'a'), QString("a?")})
        EXPECT_TRUE(protocolError([&] { edits::validatedName(name); }).certainlyRepeats()) << text(name);
}

// Each test gets its own fixture object and with it a fresh scripted device, so handles such as 5
// can be reused from test to test.
class DeleteAndRename : public ::testing::Test {
protected:
    // Opening a session sends commands of its own. They are cleared here, so that a test looking
    // at the first command, or at an empty list, sees just what it caused itself. Tests that
    // change the device's storages or operations do so before this call.
    std::shared_ptr<MTPDeviceSession> open(const QString& usbName = QStringLiteral("Test device")) {
        auto session = device.open({}, usbName);
        device.clearCommands();
        return session;
    }
    // Gives the object as the session lists it, with the fields a caller would really hold, such
    // as parent 0 at the root. The listing sends commands, so a test that examines traffic clears
    // them afterwards.
    MTPObject listed(MTPDeviceSession& session, quint32 handle, quint32 parent = root) {
        for (const MTPObject& object : session.list(storage, parent))
            if (object.id == handle)
                return object;
        // The ASSERT macros need a function returning void. Here the failure is recorded and the
        // test goes on with a default object.
        ADD_FAILURE() << "not listed";
        return {};
    }

    // A member of the fixture, so it outlives the sessions that the tests hold as local variables.
    ScriptedDevice device;
};

TEST_F(DeleteAndRename, RenameSendsTheTrimmedNameAndMovesTheContentsGeneration) {
    device.add(testFile(5, "old.txt", 3));
    auto session = open();
    // Read after opening, so that the difference checked at the end comes from the rename alone.
    const quint64 generation = session->contentsGeneration();
    session->rename(5, "  new.txt  ");
    EXPECT_EQ(device.object(5)->name, "new.txt");
    // The object and its folder are read first, for the check of the new name.
    EXPECT_EQ(device.operationsSent().first(), rawValue(MTPOperation::getObjectInfo));
    // The transaction ID is copied from the recorded command because its value does not matter
    // here; the operation and its parameters are what is compared.
    EXPECT_EQ(device.commands().last(), (DeviceCommand{rawValue(MTPOperation::setObjectPropValue),
                                                       device.commands().last().transactionID,
                                                       {5, MTPObjectPropertyCode::objectFileName}}));
    EXPECT_GE(session->contentsGeneration(), generation + 2); // before the command and after success
}

// A device may rename with POSIX semantics and silently replace the other file: the folder is
// checked first, ignoring case and composition, the object itself excepted.
TEST_F(DeleteAndRename, RenameRefusesANameAnotherItemOfTheFolderHas) {
    // One name has “é” as a single code point, the other “e” followed by a combining accent, and
    // the letter case differs too. They are equal only after both normalization and case folding.
    const QString composed = QStringLiteral("Caf\u00E9.txt");
    const QString decomposed = QStringLiteral("cafe\u0301.TXT");
    const struct {
        const char* label;
        QString other;
        QString newName;
        bool refused;
    } cases[] = {
        {"same name in another case and form", composed, decomposed, true},
        {"same name exactly", QStringLiteral("b.txt"), QStringLiteral("b.txt"), true},
        {"only the object itself", QStringLiteral("b.txt"), QStringLiteral("OLD.txt"), false},
        {"a name in another folder", QString(), QStringLiteral("elsewhere.txt"), false},
    };
    for (const auto& item : cases) {
        // A device of its own for each case, since a rename that succeeds would change the folder
        // for the next one.
        ScriptedDevice fresh;
        fresh.add(testFile(5, "old.txt", 3));
        fresh.add(testFolder(6, "sub"));
        fresh.add(testFile(7, "elsewhere.txt", 1, 6));
        // Without another item, the one “elsewhere.txt” is object 7 inside folder 6, so the last
        // case shows that names in other folders do not count.
        if (!item.other.isEmpty())
            fresh.add(testFile(8, item.other, 1));
        auto session = fresh.open();
        const QString error = errorText([&] { session->rename(5, item.newName); });
        if (item.refused) {
            EXPECT_EQ(error,
                      QStringLiteral("The folder already contains an item named “%1”. Nothing was renamed.")
                          .arg(item.newName))
                << item.label;
            EXPECT_EQ(fresh.object(5)->name, "old.txt") << item.label;
            // The unchanged name alone could also mean that the device refused. The zero count
            // shows that the session stopped before sending the command.
            EXPECT_EQ(fresh.count(MTPOperation::setObjectPropValue), 0) << item.label;
        } else {
            EXPECT_EQ(error, QString()) << item.label;
            EXPECT_EQ(fresh.object(5)->name, item.newName) << item.label;
        }
        EXPECT_TRUE(session->isOpen()) << item.label;
    }
}

TEST_F(DeleteAndRename, RenameIsRefusedWithoutDeviceSupportOrAValidNameBeforeAnyTransaction) {
    // Removed before opening, so the session learns from the device that renaming is not offered.
    device.operations.removeAll(rawValue(MTPOperation::setObjectPropValue));
    auto lacking = open();
    EXPECT_EQ(text(errorText([&] { lacking->rename(5, "x"); })),
              "This device does not report support for renaming over MTP.");
    MTPDeviceSession closed(device.transport()); // never opened: no device information
    EXPECT_EQ(text(errorText([&] { closed.rename(5, "x"); })),
              "This device does not report support for renaming over MTP.");

    // This device does support renaming, so the failures below come from the names and the stopped
    // token.
    ScriptedDevice capable;
    auto session = capable.open();
    capable.clearCommands();
    EXPECT_EQ(errorCase([&] { session->rename(5, "a/b"); }), MTPProtocolError::Case::unsupported);
    // A name the console's card refuses never reaches the device either.
    EXPECT_EQ(errorText([&] { session->rename(5, "Save: slot 1"); }), *consoleNameRefusal("Save: slot 1"));
    std::stop_source stop;
    stop.request_stop();
    // The name is valid, so the stopped token is what ends the call, before the folder is listed.
    EXPECT_THROW(session->rename(5, "fine", stop.get_token()), CancellationError);
    EXPECT_TRUE(capable.commands().isEmpty());
    // Covers both the session without rename support and the unopened one, which share this
    // device.
    EXPECT_TRUE(device.commands().isEmpty());
}

TEST_F(DeleteAndRename, DeleteByHandleSendsTheHandleAndFormatZero) {
    device.add(testFolder(7, "Folder"));
    device.add(testFile(8, "inside.bin", 1, 7));
    auto session = open();
    session->deleteObject(7);
    EXPECT_THAT(device.commands(),
                ElementsAre(DeviceCommand{
                    rawValue(MTPOperation::deleteObject), device.commands().value(0).transactionID, {7, 0}}));
    // The device deletes what is inside; the session sends one command.
    EXPECT_FALSE(device.object(7).has_value());
    // The handle is gone now, so the device answers with an error response. That completes the
    // exchange, and the session stays open.
    EXPECT_EQ(errorCase([&] { session->deleteObject(7); }), MTPProtocolError::Case::response);
    EXPECT_TRUE(session->isOpen());
}

TEST_F(DeleteAndRename, ACheckedDeleteRemovesOnlyWhatStillMatches) {
    const struct {
        const char* name;
        // Applied after the caller has taken its snapshot and before the delete, as a change made
        // on the console would be.
        std::function<void(ScriptedDevice&)> change;
        bool deleted;
        // Empty when the delete is expected to succeed.
        QString error;
    } cases[] = {
        {"unchanged", [](ScriptedDevice&) {}, true, {}},
        {"case of the name changed",
         [](ScriptedDevice& d) {
             // A difference in letter case alone still counts as the same item, and the delete
             // goes through.
             MTPObject o = *d.object(5);
             o.name = "NOTES.TXT";
             d.replace(o);
         },
         true,
         {}},
        {"size changed",
         [](ScriptedDevice& d) {
             MTPObject o = *d.object(5);
             o.size = 4;
             d.replace(o);
         },
         false,
         "The destination changed while the operation was in progress. The existing item was not deleted."},
        {"modified on the console",
         [](ScriptedDevice& d) {
             // Name and size stay the same; two seconds in the modification date are enough to
             // refuse.
             MTPObject o = *d.object(5);
             o.modifiedAt = o.modifiedAt->addSecs(2);
             d.replace(o);
         },
         false,
         "The destination changed while the operation was in progress. The existing item was not deleted."},
        {"renamed on the console",
         [](ScriptedDevice& d) {
             // Handle 5 still exists, so a delete by handle alone would remove the renamed file.
             MTPObject o = *d.object(5);
             o.name = "moved.txt";
             d.replace(o);
         },
         false,
         "The destination changed while the operation was in progress. The existing item was not deleted."},
        {"a second one of that name", [](ScriptedDevice& d) { d.add(testFile(6, "Notes.txt", 1)); }, false,
         "The destination contains more than one item named “notes.txt”. The existing item was not deleted."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        ScriptedDevice fresh;
        fresh.add(testFile(5, "notes.txt", 3));
        auto session = fresh.open();
        // The expectation is built from the listed object, just as a caller would have it, and not
        // from the object the test added.
        const MTPObject seen = [&] {
            for (const MTPObject& object : session->list(storage, root))
                if (object.id == 5)
                    return object;
            return MTPObject{};
        }();
        item.change(fresh);
        // Also drops the listing that produced the snapshot, so the first command recorded is the
        // one of the check itself.
        fresh.clearCommands();
        const QString error = errorText([&] { session->deleteObject(seen, Expected::object(seen)); });
        EXPECT_EQ(text(error), text(item.error));
        EXPECT_EQ(fresh.count(MTPOperation::deleteObject), item.deleted ? 1 : 0);
        // The folder was listed as the root, never as "every object of the storage".
        EXPECT_EQ(fresh.commands().value(0).parameters, (QList<quint32>{storage, 0, root}));
    }
}

TEST_F(DeleteAndRename, ACheckedDeleteOfSomethingExpectedAbsentDeletesNothing) {
    auto session = open();
    const MTPObject ghost = testFile(5, "ghost.bin", 1);
    // The folder is empty, which is what was expected: one request for its handles, no delete and
    // no error.
    session->deleteObject(ghost, Expected::absent());
    EXPECT_EQ(device.count(MTPOperation::deleteObject), 0);
    EXPECT_EQ(device.count(MTPOperation::getObjectHandles), 1);

    // Without an expectation nothing is listed first.
    device.add(testFile(5, "ghost.bin", 1));
    device.clearCommands();
    session->deleteObject(ghost, std::nullopt);
    EXPECT_THAT(device.operationsSent(), ElementsAre(rawValue(MTPOperation::deleteObject)));
}

// --- Metadata clean-up ---

TEST_F(DeleteAndRename, MetadataCleanupRefusesAnythingElseWithoutDeviceTraffic) {
    MTPStorage card = testStorage(storage, "SD Card");
    MTPStorage installer = testStorage(0x20001, "SD Card install");
    MTPStorage readOnly = testStorage(0x30001, "SD Card");
    // In MTP, access capability 1 means read-only without object deletion.
    readOnly.accessCapability = 1;
    device.storages = {card, installer, readOnly};
    auto session = open(QStringLiteral("DBI"));
    const QString refused = "macOS metadata cleanup is not available for this item.";
    // The name alone would qualify; the protection status is what rules this file out.
    MTPObject protectedFile = testFile(5, "._a", 1);
    protectedFile.protectionStatus = 1;
    // None of these objects exists on the device, so each refusal must come from the object passed
    // in and the facts known since opening. The first three names miss the pattern narrowly: no
    // leading dot, nothing after "._", and lower case, which matters here although other name
    // checks ignore it.
    const MTPObject cases[] = {
        testFile(5, "DS_Store", 1),
        testFile(5, "._", 1),
        testFile(5, ".ds_store", 1),
        testFolder(5, "._folder"),
        protectedFile,
        testFile(5, ".DS_Store", 1, root, 0x20001), // installer storage of DBI
        testFile(5, ".DS_Store", 1, root, 0x30001), // read-only
        testFile(5, ".DS_Store", 1, root, 0x99999), // unknown storage
    };
    for (const MTPObject& object : cases) {
        SCOPED_TRACE(text(object.name));
        EXPECT_EQ(text(errorText([&] { session->deleteMacMetadata(object); })), text(refused));
    }
    EXPECT_TRUE(device.commands().isEmpty());

    ScriptedDevice withoutDelete;
    withoutDelete.operations.removeAll(rawValue(MTPOperation::deleteObject));
    auto lacking = withoutDelete.open();
    withoutDelete.clearCommands();
    // The same kind of file is deleted in the next test; here the missing operation alone is the
    // reason to refuse.
    EXPECT_EQ(text(errorText([&] { lacking->deleteMacMetadata(testFile(5, ".DS_Store", 1)); })),
              text(refused));
    EXPECT_TRUE(withoutDelete.commands().isEmpty());
}

TEST_F(DeleteAndRename, MetadataCleanupReChecksTheFileAgainstAFreshListing) {
    device.add(testFolder(7, "Games"));
    device.add(testFile(8, ".DS_Store", 6148, 7));
    device.add(testFile(9, "._icon.jpg", 4096));
    auto session = open();
    const MTPObject inFolder = listed(*session, 8, 7);
    const MTPObject atRoot = listed(*session, 9);
    EXPECT_EQ(atRoot.parentID, 0u); // as ObjectInfo gives it
    device.clearCommands();

    session->deleteMacMetadata(atRoot);
    // The object carries parent 0, but in a handle request 0 would not mean the root, so the
    // parent has to be translated first.
    EXPECT_EQ(device.commands().value(0).parameters, (QList<quint32>{storage, 0, root}));
    EXPECT_FALSE(device.object(9).has_value());

    // The size goes from 6148 to 8196 after the listing, so the caller's snapshot is out of date
    // and the file must survive.
    MTPObject touched = *device.object(8);
    touched.size = 8196;
    device.replace(touched);
    EXPECT_EQ(
        text(errorText([&] { session->deleteMacMetadata(inFolder); })),
        "The destination changed while the operation was in progress. The existing item was not deleted.");
    EXPECT_TRUE(device.object(8).has_value());
}

// --- On the switch simulator ---

TEST(DeleteAndRenameOnTheSimulator, RenamesAndDeletesRealItems) {
    SimulatorSession sim;
    writeFile(sim.path("switch/Old name.txt"), "text");
    QDir(sim.root.path()).mkpath("switch/Folder/Inner");
    writeFile(sim.path("switch/Folder/Inner/file.bin"), "x");
    // Lists the folder anew at each call, so the object returned reflects the renames made before
    // it. A name that is not found gives a default object.
    const auto find = [&](quint32 parent, const QString& name) {
        for (const MTPObject& object : sim.session->list(SimulatorSession::sdCard, parent))
            if (object.name == name)
                return object;
        return MTPObject{};
    };
    const MTPObject folder = find(SimulatorSession::rootFolder, "switch");
    const MTPObject file = find(folder.id, "Old name.txt");

    sim.session->rename(file.id, " New name.txt ");
    EXPECT_EQ(fileContents(sim.path("switch/New name.txt")), "text");
    EXPECT_FALSE(QFileInfo::exists(sim.path("switch/Old name.txt")));

    // Looked up again because the expectation compares names: the object found before the rename
    // still carries the old one.
    const MTPObject renamed = find(folder.id, "New name.txt");
    sim.session->deleteObject(renamed, Expected::object(renamed));
    EXPECT_FALSE(QFileInfo::exists(sim.path("switch/New name.txt")));

    // Deletes by handle, without an expectation. The folder holds a subfolder with a file, so the
    // whole tree has to go.
    sim.session->deleteObject(find(folder.id, "Folder").id);
    EXPECT_FALSE(QFileInfo::exists(sim.path("switch/Folder")));
}

} // namespace
} // namespace kestrune::testing

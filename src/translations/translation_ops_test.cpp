/*
 * Drives TranslationOps against a test console, a real registry file and a package folder in a
 * temporary directory. The fixture connects, writes a one-file package and validates it; the tests
 * then prepare a plan, start an operation and run the event loop until the slot is free. They
 * check the files on the console, the registry record, the notice and error texts, and that the
 * transfer slot was given back.
 */
#include "base/local_file_io.h"
#include "connection/device_identity.h"
#include "testing/local_test_files.h"
#include "transfer_engine/testing/engine_console.h"
#include "translations/core/translation_package_validator.h"
#include "translations/translation_ops.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace kestrune {
namespace {

using Error = ManagedTranslationManagementError;
// Used both inside the package folder and for the lookup on the console, so the one file must end
// up at the same relative path.
const QString path = QStringLiteral("atmosphere/contents/0100ABCD12345000/romfs/msg.bin");

// Keeps the outcome in the caller's variables so that an exception does not have to cross waitFor.
// Both pointers must stay valid until the task ends, which holds in prepare because it waits for
// it.
QCoro::Task<void> preparing(TranslationOps& ops, TranslationPackagePreflightResult preflight,
                            QPointer<ManagedTranslationRegistryStore> registry,
                            std::optional<ManagedTranslationPlan>* plan, std::exception_ptr* error) {
    try {
        auto task = ops.prepareManagedTranslationPlan(preflight, registry);
        *plan = co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

// Members are destroyed from the bottom up, so ops goes before the registry, the file access, the
// folder and the console it works with. Keep that order when adding one.
class Operations : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(console.connect());
        ASSERT_TRUE(work.isValid());
        // Made by hand because the temporaryRoot function given to the services only returns the
        // path and creates nothing.
        QDir(work.path()).mkpath(QStringLiteral("tmp"));
        registry =
            std::make_unique<ManagedTranslationRegistryStore>(StoreLocation(work.filePath("registry.json")));
        ops = std::make_unique<TranslationOps>(TranslationOps::Services{
            .engine = *console.engine,
            .fileIO = io,
            .backupRoot = work.filePath("backups"),
            .temporaryRoot = [root = work.filePath("tmp")] { return root; },
        });
        testing::writeFile(work.filePath(QStringLiteral("package/") + path), "translated");
        // Runs after the file is written, since the preflight describes the folder as it finds it
        // and every test plans from that result.
        preflight = TranslationPackageValidator::inspect(work.filePath("package"), {}, std::nullopt);
    }

    // Blocks until the plan is ready and rethrows a stored failure, so the dereference at the end
    // is reached only with a plan present.
    ManagedTranslationPlan prepare() {
        std::optional<ManagedTranslationPlan> plan;
        std::exception_ptr error;
        QCoro::waitFor(preparing(*ops, preflight, registry.get(), &plan, &error));
        if (error)
            std::rethrow_exception(error);
        return *plan;
    }
    // Runs the events until the started operation (if any) gave its slot back.
    void settle() {
        // Both conditions are needed, as the model's task and the engine's flag are separate
        // states. When nothing was started the condition already holds, so this also suits
        // operations that are refused.
        ASSERT_TRUE(testing::runEventsUntil([&] {
            return !console.model->hasOperationTask() && !console.engine->isManagedTranslationRunning();
        }));
    }
    QString identity() const { return deviceIdentity(console.model->snapshot()); }

    testing::EngineConsole console;
    QTemporaryDir work;
    LocalFileIO io;
    std::unique_ptr<ManagedTranslationRegistryStore> registry;
    std::unique_ptr<TranslationOps> ops;
    TranslationPackagePreflightResult preflight;
};

// Walks one file through its whole life: planned as an addition, installed, recorded as enabled
// and rolled back. As the file was not on the console before, rollback removes it together with
// its record.
TEST_F(Operations, InstallAndRollBackAsTheSingleDeviceOperation) {
    const ManagedTranslationPlan plan = prepare();
    ASSERT_EQ(plan.actions.size(), 1);
    EXPECT_EQ(plan.actions[0].kind, ManagedTranslationActionKind::add);

    ops->applyManagedTranslationOperation(plan, ManagedTranslationOperation::install, registry.get());
    // Checked before the events run, because the flag and the running notice are set within the
    // call itself.
    EXPECT_TRUE(console.engine->isManagedTranslationRunning());
    EXPECT_EQ(console.model->noticeMessage(), QStringLiteral("Reading operation status"));
    settle();
    EXPECT_EQ(testing::fileContents(console.consolePath(path)), "translated");
    EXPECT_EQ(console.model->noticeMessage(), QStringLiteral("Managed translation operation completed."));
    EXPECT_FALSE(console.model->errorMessage());
    EXPECT_FALSE(console.engine->isTransferring());
    const auto record = registry->record(preflight.packageID, identity());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, ManagedTranslationStatus::enabled);

    ops->applyManagedTranslationRecordOperation(ManagedTranslationOperation::rollback, *record,
                                                registry.get());
    settle();
    EXPECT_FALSE(QFileInfo::exists(console.consolePath(path)));
    EXPECT_FALSE(registry->record(preflight.packageID, identity()));
    // Neither operation may leave staged files behind in the temporary folder.
    EXPECT_TRUE(testing::folderEntries(work.filePath("tmp")).isEmpty());
}

// Each row spoils a freshly prepared plan in one way before it is applied. Raising the generation
// by 1 makes the plan stale and also makes its result count as belonging to another connection, so
// no error appears. A changed identity leaves the generation intact, so the stale plan error is
// shown.
TEST_F(Operations, APlanThatCannotRunEndsWithItsReasonAndFreesTheSlot) {
    const struct {
        const char* name;
        std::function<void(ManagedTranslationPlan&)> change;
        // Nothing is reported for a plan of another connection: its result belongs to no one.
        std::optional<QString> expected;
    } cases[] = {
        {"a conflict",
         [](ManagedTranslationPlan& plan) { plan.actions[0].kind = ManagedTranslationActionKind::conflict; },
         Error(Error::Case::conflicts).errorDescription()},
        {"another connection", [](ManagedTranslationPlan& plan) { plan.connectionGeneration += 1; },
         std::nullopt},
        {"another device",
         [](ManagedTranslationPlan& plan) { plan.deviceIdentity += QStringLiteral("-other"); },
         Error(Error::Case::stalePlan).errorDescription()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Clears the message of the row before, or the row that expects none would see it.
        console.model->setErrorMessage(std::nullopt);
        ManagedTranslationPlan plan = prepare();
        row.change(plan);
        ops->applyManagedTranslationOperation(plan, ManagedTranslationOperation::install, registry.get());
        settle();
        EXPECT_EQ(console.model->errorMessage(), row.expected);
        EXPECT_FALSE(console.model->noticeMessage());
        EXPECT_FALSE(console.engine->isTransferring());
        // The checks come before the install, so a refused plan must leave no file on the console.
        EXPECT_FALSE(QFileInfo::exists(console.consolePath(path)));
    }
}

// Two rows are refused before an operation starts. The third passes every check at the start and
// fails in the executor, which proves that its storage was accepted.
TEST_F(Operations, ARecordOperationNeedsItsDeviceAndExactlyItsStorage) {
    ManagedTranslationRecord record;
    record.packageID = preflight.packageID;
    record.deviceIdentity = identity();
    record.storageID = console.model->snapshot().storages.value(0).id;
    // Upper case differs from a mixed-case display name, so the match has to ignore case for the
    // last row to get that far.
    record.storageName = console.model->snapshot().storages.value(0).displayName().toUpper();
    const struct {
        const char* name;
        std::function<void(ManagedTranslationRecord&)> change;
        std::optional<QString> error;
    } cases[] = {
        {"another device", [](ManagedTranslationRecord& r) { r.deviceIdentity += QStringLiteral("-other"); },
         QStringLiteral("Connect Switch in DBI and keep the SD Card storage available.")},
        {"another storage", [](ManagedTranslationRecord& r) { r.storageID += 1; },
         QStringLiteral(
             "The recorded Switch storage is unavailable or ambiguous. Reconnect the same SD Card before "
             "recovering this translation.")},
        // The storage name matches ignoring case; the registry has no such record.
        {"the recorded storage", [](ManagedTranslationRecord&) {},
         Error(Error::Case::missingRecord).errorDescription()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        console.model->setErrorMessage(std::nullopt);
        ManagedTranslationRecord changed = record;
        row.change(changed);
        ops->applyManagedTranslationRecordOperation(ManagedTranslationOperation::disable, changed,
                                                    registry.get());
        // Returns at once for the refused rows and waits for the one that really starts.
        settle();
        EXPECT_EQ(console.model->errorMessage(), row.error);
    }
}

} // namespace
} // namespace kestrune

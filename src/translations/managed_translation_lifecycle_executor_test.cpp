#include "base/file_system.h"
#include "base/local_file_io.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "session/name_rules.h"
#include "testing/failing_mtp_transport.h"
#include "testing/local_test_files.h"
#include "testing/simulator_session.h"
#include "translations/core/translation_package_validator.h"
#include "translations/managed_translation_lifecycle_executor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace kestrune {
namespace {

using Error = ManagedTranslationManagementError;
using Baseline = ManagedTranslationOwnedFile::BaselineState;
using Files = QMap<QString, QByteArray>;
const QString titleID = QStringLiteral("0100ABCD12345000");
const QString device = QStringLiteral("057E:201D:dbi:SERIAL");

QString at(const QString& relative) {
    return QStringLiteral("atmosphere/contents/") + titleID + QLatin1Char('/') + relative;
}

QCoro::Task<void> catching(QCoro::Task<void> task, std::exception_ptr* error) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

// Waits for the operation and throws what it threw: waitFor alone would wait for ever.
void await(QCoro::Task<void> task) {
    std::exception_ptr error;
    QCoro::waitFor(catching(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
}

// Passes every call on to the real store until the n-th, which fails as an unplugged console.
class FailingRemote final : public ManagedTranslationRemoteStore {
public:
    FailingRemote(std::shared_ptr<ManagedTranslationRemoteStore> inner, int failAt)
        : inner_(std::move(inner))
        , failAt_(failAt) {}
    int calls() const { return calls_; }

    std::optional<ManagedTranslationRemoteSnapshot> snapshot(const QString& path,
                                                             const std::stop_token& token) override {
        pass();
        return inner_->snapshot(path, token);
    }
    void download(const QString& path, const QString& destination, const std::stop_token& token) override {
        pass();
        inner_->download(path, destination, token);
    }
    void upload(const QString& path, const QString& source,
                const std::optional<ManagedTranslationRemoteSnapshot>& expected,
                const std::stop_token& token) override {
        pass();
        inner_->upload(path, source, expected, token);
    }
    void remove(const QString& path, const std::optional<ManagedTranslationRemoteSnapshot>& expected,
                const std::stop_token& token) override {
        pass();
        inner_->remove(path, expected, token);
    }

private:
    void pass() {
        if (++calls_ == failAt_)
            throw MTPProtocolError::disconnected();
    }
    std::shared_ptr<ManagedTranslationRemoteStore> inner_;
    int failAt_;
    int calls_ = 0;
};

// The user's cancel, asked for as the upload of one path begins: the files before it are written.
class CancellingRemote final : public ManagedTranslationRemoteStore {
public:
    CancellingRemote(std::shared_ptr<ManagedTranslationRemoteStore> inner, QString stopAt,
                     std::stop_source stop)
        : inner_(std::move(inner))
        , stopAt_(std::move(stopAt))
        , stop_(std::move(stop)) {}

    std::optional<ManagedTranslationRemoteSnapshot> snapshot(const QString& path,
                                                             const std::stop_token& token) override {
        return inner_->snapshot(path, token);
    }
    void download(const QString& path, const QString& destination, const std::stop_token& token) override {
        inner_->download(path, destination, token);
    }
    void upload(const QString& path, const QString& source,
                const std::optional<ManagedTranslationRemoteSnapshot>& expected,
                const std::stop_token& token) override {
        if (path == stopAt_)
            stop_.request_stop();
        inner_->upload(path, source, expected, token);
    }
    void remove(const QString& path, const std::optional<ManagedTranslationRemoteSnapshot>& expected,
                const std::stop_token& token) override {
        inner_->remove(path, expected, token);
    }

private:
    std::shared_ptr<ManagedTranslationRemoteStore> inner_;
    QString stopAt_;
    std::stop_source stop_;
};

class Executor : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        for (const char* folder : {"backups", "tmp", "packages"})
            ASSERT_TRUE(QDir(work.path()).mkpath(QString::fromUtf8(folder)));
        registry =
            std::make_unique<ManagedTranslationRegistryStore>(StoreLocation(work.filePath("registry.json")));
        executor = std::make_unique<ManagedTranslationLifecycleExecutor>(work.filePath("backups"),
                                                                         work.filePath("tmp"), io);
    }

    void putOnConsole(const QString& relative, const QByteArray& bytes) {
        testing::writeFile(console.path(relative), bytes);
    }
    QByteArray onConsole(const QString& relative) const {
        return QFileInfo::exists(console.path(relative)) ? testing::fileContents(console.path(relative))
                                                         : QByteArray();
    }
    bool existsOnConsole(const QString& relative) const { return QFileInfo::exists(console.path(relative)); }
    // Every file below the title folder, relative to the card.
    QStringList consoleFiles() const {
        QStringList found;
        QDirIterator it(console.path(at(QString())), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(console.root.path()).relativeFilePath(it.next()));
        found.sort();
        return found;
    }
    QStringList temporaryLeft() const { return testing::folderEntries(work.filePath("tmp")); }

    // A package folder of this name holding the files below the title folder.
    TranslationPackagePreflightResult package(const QString& name, const Files& files) {
        const QString root = work.filePath(QStringLiteral("packages/") + name);
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            testing::writeFile(root + QLatin1Char('/') + at(it.key()), it.value());
        return TranslationPackageValidator::inspect(root, {}, std::nullopt);
    }
    std::shared_ptr<MTPManagedTranslationRemoteStore> store() {
        return std::make_shared<MTPManagedTranslationRemoteStore>(
            console.session, testing::SimulatorSession::sdCard, work.filePath("tmp"));
    }
    MTPStorage sdCard() const { return console.session->storages().value(0); }
    // The preview: the package's paths first, so its spelling stands for a shared object.
    ManagedTranslationPlan plan(const TranslationPackagePreflightResult& preflight) {
        QStringList paths;
        for (const auto& file : preflight.files)
            paths.append(file.relativePath);
        if (const auto record = registry->record(preflight.packageID, device))
            for (const auto& file : record->files)
                paths.append(file.relativePath);
        return ManagedTranslationPlan::make(preflight, device, 1, sdCard(), store()->remoteEntries(paths, {}),
                                            *registry);
    }
    void install(const TranslationPackagePreflightResult& preflight,
                 std::shared_ptr<ManagedTranslationRemoteStore> remote = nullptr,
                 std::optional<ManagedTranslationPlan> approved = std::nullopt, std::stop_token token = {}) {
        const ManagedTranslationPlan reviewed = approved ? *approved : plan(preflight);
        await(executor->install(preflight, device, sdCard().id, QStringLiteral("SD Card"),
                                remote ? remote : store(), registry.get(), reviewed, token));
    }
    void run(ManagedTranslationOperation operation, const QString& packageID,
             std::shared_ptr<ManagedTranslationRemoteStore> remote = nullptr) {
        await(executor->disableOrRollback(operation, packageID, device, remote ? remote : store(),
                                          registry.get(), {}));
    }
    std::optional<ManagedTranslationRecord> record(const QString& packageID) const {
        return registry->record(packageID, device);
    }

    testing::SimulatorSession console;
    QTemporaryDir work;
    LocalFileIO io;
    std::unique_ptr<ManagedTranslationRegistryStore> registry;
    std::unique_ptr<ManagedTranslationLifecycleExecutor> executor;
};

template <class Work> std::optional<Error::Case> refusal(Work work, QString* path = nullptr) {
    try {
        work();
    } catch (const Error& error) {
        if (path)
            *path = error.path();
        return error.errorCase();
    }
    return std::nullopt;
}

TEST_F(Executor, InstallUpdateDisableEnableRollback) {
    putOnConsole(at("romfs/shared.bin"), "original");
    const auto v1 =
        package("v1", {{"romfs/a.bin", "a1"}, {"romfs/shared.bin", "translated"}, {"romfs/d.bin", "d1"}});
    install(v1);
    EXPECT_EQ(onConsole(at("romfs/a.bin")), "a1");
    EXPECT_EQ(onConsole(at("romfs/shared.bin")), "translated");
    auto installed = record(v1.packageID);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->status, ManagedTranslationStatus::enabled);
    EXPECT_TRUE(installed->completedPaths.isEmpty());
    EXPECT_FALSE(installed->operation || installed->operationID || installed->pendingPreviousFiles);
    ASSERT_EQ(installed->files.size(), 3);
    EXPECT_EQ(installed->files[0].baselineState, Baseline::absent);
    const ManagedTranslationOwnedFile shared = installed->files[2];
    EXPECT_EQ(shared.baselineState, Baseline::present);
    ASSERT_TRUE(shared.backupPath);
    EXPECT_TRUE(shared.backupPath->startsWith(work.filePath("backups") + QLatin1Char('/')));
    EXPECT_EQ(testing::fileContents(*shared.backupPath), "original");

    // The update drops a file with an absent baseline and one with a present baseline.
    const auto v2 = package("v2", {{"romfs/a.bin", "a2"}, {"romfs/e.bin", "e2"}});
    install(v2);
    EXPECT_EQ(consoleFiles(), (QStringList{at("romfs/a.bin"), at("romfs/e.bin"), at("romfs/shared.bin")}));
    EXPECT_EQ(onConsole(at("romfs/shared.bin")), "original");
    EXPECT_EQ(onConsole(at("romfs/a.bin")), "a2");
    installed = record(v1.packageID);
    ASSERT_EQ(installed->files.size(), 2);
    EXPECT_EQ(installed->files[0].baselineState, Baseline::absent); // kept from the first install

    run(ManagedTranslationOperation::disable, v2.packageID);
    EXPECT_EQ(consoleFiles(), QStringList{at("romfs/shared.bin")});
    EXPECT_EQ(record(v2.packageID)->status, ManagedTranslationStatus::disabled);

    install(v2); // enable
    EXPECT_EQ(onConsole(at("romfs/e.bin")), "e2");
    EXPECT_EQ(record(v2.packageID)->status, ManagedTranslationStatus::enabled);

    run(ManagedTranslationOperation::rollback, v2.packageID);
    EXPECT_EQ(consoleFiles(), QStringList{at("romfs/shared.bin")});
    EXPECT_EQ(onConsole(at("romfs/shared.bin")), "original");
    EXPECT_FALSE(record(v2.packageID));
    EXPECT_TRUE(temporaryLeft().isEmpty());
}

TEST_F(Executor, ContentAlreadyInPlaceGetsItsBaselineButNoUpload) {
    putOnConsole(at("romfs/a.bin"), "same");
    const auto v1 = package("v1", {{"romfs/a.bin", "same"}});
    install(v1);
    const auto installed = record(v1.packageID);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->files[0].baselineState, Baseline::present);
    EXPECT_EQ(installed->files[0].previousSha256, installed->files[0].sha256);
    // Rolling back leaves what stood there before.
    run(ManagedTranslationOperation::rollback, v1.packageID);
    EXPECT_EQ(onConsole(at("romfs/a.bin")), "same");
}

// The console and the registry agree: every owned path holds the package's content or its
// baseline, and nothing below the title folder is left without an owner or a baseline.
void expectConsoleAndRegistryAgree(const Executor& fixture, const QStringList& consoleFiles,
                                   const std::optional<ManagedTranslationRecord>& record,
                                   const QStringList& baselineFiles) {
    ASSERT_TRUE(record);
    QSet<QString> accounted(baselineFiles.cbegin(), baselineFiles.cend());
    for (const auto& file : record->files) {
        accounted.insert(file.relativePath);
        if (!fixture.existsOnConsole(file.relativePath))
            continue;
        const QString digest = TranslationPackageValidator::sha256(fixture.console.path(file.relativePath));
        bool known = digest == file.sha256 || file.previousSha256 == digest;
        for (const auto& previous :
             record->pendingPreviousFiles.value_or(QList<ManagedTranslationOwnedFile>{}))
            known = known || (previous.relativePath == file.relativePath && previous.sha256 == digest);
        EXPECT_TRUE(known) << "unexpected content at " << file.relativePath.toStdString();
    }
    for (const QString& path : consoleFiles)
        EXPECT_TRUE(accounted.contains(path)) << "orphan " << path.toStdString();
}

TEST_F(Executor, AnUpdateInterruptedAtEachStepThenRepeatedEndsConsistent) {
    putOnConsole(at("romfs/kept.bin"), "console's own");
    const auto v1 =
        package("v1", {{"romfs/one.bin", "1"}, {"romfs/kept.bin", "k1"}, {"romfs/old.bin", "o1"}});
    install(v1);
    const auto v2 =
        package("v2", {{"romfs/one.bin", "1 v2"}, {"romfs/kept.bin", "k2"}, {"romfs/new.bin", "n2"}});
    const QStringList finalFiles{at("romfs/kept.bin"), at("romfs/new.bin"), at("romfs/one.bin")};

    // Fails at the first device step, then the second, ... until an attempt runs through.
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        auto failing = std::make_shared<FailingRemote>(store(), failAt);
        bool failed = false;
        try {
            install(v2, failing);
        } catch (const MTPProtocolError&) {
            failed = true;
        }
        if (!failed) {
            // The last step reached; undo it for the next round.
            ASSERT_GT(failAt, 10);
            break;
        }
        expectConsoleAndRegistryAgree(*this, consoleFiles(), record(v2.packageID), {at("romfs/kept.bin")});
        install(v2); // repeated without a fault
        EXPECT_EQ(consoleFiles(), finalFiles);
        EXPECT_EQ(onConsole(at("romfs/one.bin")), "1 v2");
        EXPECT_EQ(onConsole(at("romfs/kept.bin")), "k2");
        const auto done = record(v2.packageID);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, ManagedTranslationStatus::enabled);
        EXPECT_FALSE(done->pendingPreviousFiles);
        // Back to the first version for the next round: the kept file keeps its first baseline.
        install(v1);
        EXPECT_EQ(onConsole(at("romfs/old.bin")), "o1");
        EXPECT_FALSE(existsOnConsole(at("romfs/new.bin")));
        EXPECT_TRUE(temporaryLeft().isEmpty());
    }
    run(ManagedTranslationOperation::rollback, v1.packageID);
    EXPECT_EQ(consoleFiles(), QStringList{at("romfs/kept.bin")});
    EXPECT_EQ(onConsole(at("romfs/kept.bin")), "console's own");
}

TEST_F(Executor, PathsAnInterruptedUpdateAddedAreTakenBackWhenTheRepeatLacksThem) {
    const auto v1 = package("v1", {{"romfs/one.bin", "1"}});
    install(v1);
    const auto v2 =
        package("v2", {{"romfs/one.bin", "1"}, {"romfs/added.bin", "added"}, {"romfs/late.bin", "late"}});
    // Interrupted attempts, each one step further, until added.bin was written.
    {
        int failAt = 1;
        for (;; ++failAt) {
            auto probe = std::make_shared<FailingRemote>(store(), failAt);
            try {
                install(v2, probe);
            } catch (const MTPProtocolError&) {
            }
            if (existsOnConsole(at("romfs/added.bin")))
                break;
            ASSERT_LT(failAt, 100);
        }
    }
    ASSERT_TRUE(existsOnConsole(at("romfs/added.bin")));
    ASSERT_NE(record(v1.packageID)->status, ManagedTranslationStatus::enabled);

    const auto v3 = package("v3", {{"romfs/one.bin", "3"}});
    install(v3);
    EXPECT_EQ(consoleFiles(), QStringList{at("romfs/one.bin")});
    const auto done = record(v3.packageID);
    ASSERT_EQ(done->files.size(), 1);
    run(ManagedTranslationOperation::rollback, v3.packageID);
    EXPECT_TRUE(consoleFiles().isEmpty());
}

struct RefusalCase {
    using Setup = std::function<void(Executor&, TranslationPackagePreflightResult&,
                                     std::optional<ManagedTranslationPlan>&)>;
    const char* name;
    Setup setup;
    Error::Case expected;
    QString path;
    // What the failing operation must leave on the console.
    QByteArray replaced;
};

// Each case on a console and registry of its own.
const std::vector<RefusalCase>& refusalCases() {
    static const std::vector<RefusalCase> cases{
        {"a package path replaced by the user",
         [](Executor& f, auto&, auto&) { f.putOnConsole(at("romfs/b.bin"), "user's"); },
         Error::Case::foreignContent, at("romfs/b.bin"), "translated"},
        {"a replaced file deleted on the console",
         [](Executor& f, auto&, auto&) { QFile::remove(f.console.path(at("romfs/replaced.bin"))); },
         Error::Case::changedDestination, at("romfs/replaced.bin"), ""},
        {"the package edited after the preview",
         [](Executor& f, TranslationPackagePreflightResult& p, auto& plan) {
             plan = f.plan(p);
             testing::writeFile(p.sourceURL + QLatin1Char('/') + at("romfs/a.bin"), "edited");
         },
         Error::Case::sourceChanged, QString(), "translated"},
        {"a plan for another storage",
         [](Executor& f, TranslationPackagePreflightResult& p, auto& plan) {
             plan = f.plan(p);
             plan->storageID = 99;
         },
         Error::Case::stalePlan, QString(), "translated"},
        {"a destination touched after the preview",
         [](Executor& f, TranslationPackagePreflightResult& p, auto& plan) {
             plan = f.plan(p);
             f.putOnConsole(at("romfs/fresh.bin"), "appeared");
         },
         Error::Case::changedDestination, at("romfs/fresh.bin"), "translated"},
        {"a plan with a conflict",
         [](Executor& f, TranslationPackagePreflightResult& p, auto& plan) {
             plan = f.plan(p);
             plan->actions.first().kind = ManagedTranslationActionKind::conflict;
         },
         Error::Case::conflicts, QString(), "translated"},
    };
    return cases;
}

class ExecutorRefusal : public Executor, public ::testing::WithParamInterface<int> {};

TEST_P(ExecutorRefusal, RefusesWhatItDoesNotOwnOrNoLongerMatchesThePreview) {
    const RefusalCase& row = refusalCases()[GetParam()];
    SCOPED_TRACE(row.name);
    {
        Executor& f = *this;
        putOnConsole(at("romfs/replaced.bin"), "original");
        const QString v1Name = QString::fromUtf8(row.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        const auto v1 = package(v1Name, {{"romfs/b.bin", "b1"}, {"romfs/replaced.bin", "translated"}});
        install(v1);
        auto v2 = package(v1Name + QStringLiteral("-v2"), {{"romfs/a.bin", "a2"},
                                                           {"romfs/b.bin", "b2"},
                                                           {"romfs/replaced.bin", "translated 2"},
                                                           {"romfs/fresh.bin", "f2"}});
        std::optional<ManagedTranslationPlan> approved;
        row.setup(f, v2, approved);
        QString path;
        EXPECT_EQ(refusal([&] { install(v2, nullptr, approved); }, &path), row.expected);
        EXPECT_EQ(path, row.path);
        EXPECT_EQ(onConsole(at("romfs/replaced.bin")), row.replaced);
        EXPECT_TRUE(temporaryLeft().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecutorRefusal, ::testing::Range(0, 6));

TEST_F(Executor, ACancelledInstallKeepsItsProgressAndARepeatFinishesIt) {
    const auto v1 = package("v1", {{"romfs/1.bin", "1"},
                                   {"romfs/2.bin", "2"},
                                   {"romfs/3.bin", "3"},
                                   {"romfs/4.bin", "4"},
                                   {"romfs/5.bin", "5"}});
    std::stop_source stop;
    EXPECT_THROW(install(v1, std::make_shared<CancellingRemote>(store(), at("romfs/3.bin"), stop),
                         std::nullopt, stop.get_token()),
                 CancellationError);
    const auto stopped = record(v1.packageID);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, ManagedTranslationStatus::partial);
    EXPECT_EQ(stopped->completedPaths, (QStringList{at("romfs/1.bin"), at("romfs/2.bin")}));
    EXPECT_FALSE(existsOnConsole(at("romfs/3.bin")));
    EXPECT_TRUE(temporaryLeft().isEmpty());

    install(v1);
    EXPECT_EQ(consoleFiles().size(), 5);
    EXPECT_EQ(record(v1.packageID)->status, ManagedTranslationStatus::enabled);
}

// Each file's name is looked up in the session's kept listing of its folder: the install asks for
// the folder's handles once per file (its upload's commit re-checks the folder), whatever else the
// folder holds, plus once for each folder on the way to it.
TEST_F(Executor, AnInstallListsTheFolderOncePerFile) {
    constexpr int files = 80;
    Files content;
    for (int n = 0; n < files; ++n)
        content.insert(QStringLiteral("romfs/big/%1.bin").arg(n, 3, 10, QLatin1Char('0')),
                       QByteArray::number(n));
    const auto preflight = package(QStringLiteral("v1"), content);
    // Other files in the folder, and package paths that hold files to replace (their baselines kept).
    for (int n = 0; n < 70; ++n)
        putOnConsole(at(QStringLiteral("romfs/big/other%1.bin").arg(n)), "x");
    for (int n = 0; n < files; n += 4)
        putOnConsole(at(QStringLiteral("romfs/big/%1.bin").arg(n, 3, 10, QLatin1Char('0'))), "before");
    const ManagedTranslationPlan reviewed = plan(preflight);

    console.counter->watch(static_cast<quint16>(MTPOperation::getObjectHandles));
    install(preflight, nullptr, reviewed);
    EXPECT_EQ(record(preflight.packageID)->status, ManagedTranslationStatus::enabled);
    EXPECT_EQ(onConsole(at(QStringLiteral("romfs/big/079.bin"))), "79");
    // The storage's root, atmosphere, contents, the title, romfs and big itself.
    constexpr int walk = 6;
    EXPECT_LE(console.counter->commands(static_cast<quint16>(MTPOperation::getObjectHandles)),
              quint64(files + walk));
}

TEST_F(Executor, ARecordAndAPackageSpellingOneFolderDifferentlyPlanNoConflict) {
    const auto v1 = package("v1", {{"romfs/a.bin", "1"}});
    install(v1);
    const auto v2 = package("v2", {{"RomFS/a.bin", "2"}});
    const ManagedTranslationPlan reviewed = plan(v2);
    EXPECT_FALSE(reviewed.hasConflicts());
    install(v2, nullptr, reviewed);
    EXPECT_EQ(onConsole(at("romfs/a.bin")), "2");
}

TEST_F(Executor, DisableStopsAtForeignContentAndKeepsWhatItRestored) {
    const auto v1 = package("v1", {{"romfs/a.bin", "1"}, {"romfs/b.bin", "2"}, {"romfs/c.bin", "3"}});
    install(v1);
    putOnConsole(at("romfs/b.bin"), "user's");
    QString path;
    EXPECT_EQ(refusal([&] { run(ManagedTranslationOperation::disable, v1.packageID); }, &path),
              Error::Case::foreignContent);
    EXPECT_EQ(path, at("romfs/b.bin"));
    EXPECT_FALSE(existsOnConsole(at("romfs/a.bin")));
    EXPECT_EQ(onConsole(at("romfs/b.bin")), "user's");
    EXPECT_EQ(onConsole(at("romfs/c.bin")), "3");
    const auto stopped = record(v1.packageID);
    EXPECT_EQ(stopped->status, ManagedTranslationStatus::partial);
    EXPECT_EQ(stopped->completedPaths, QStringList{at("romfs/a.bin")});
    // A rollback after an interrupted disable starts its progress afresh.
    QFile::remove(console.path(at("romfs/b.bin")));
    run(ManagedTranslationOperation::rollback, v1.packageID);
    EXPECT_TRUE(consoleFiles().isEmpty());
    EXPECT_EQ(refusal([&] { run(ManagedTranslationOperation::disable, v1.packageID); }),
              Error::Case::missingRecord);
}

TEST_F(Executor, BackupsAreTrustedOnlyInsideTheRootWithoutLinksAndUnchanged) {
    const QString root = work.filePath("backups");
    const QString good = root + QStringLiteral("/OP/atmosphere/x.bin");
    testing::writeFile(good, "baseline");
    const QString goodHash = TranslationPackageValidator::sha256(good);
    testing::writeFile(work.filePath("outside.bin"), "baseline");
    QDir(root).mkpath(QStringLiteral("linked"));
    QFile::link(work.filePath("outside.bin"), root + QStringLiteral("/linked/x.bin"));
    const struct {
        const char* name;
        QString backupPath;
        std::optional<QString> hash;
        bool trusted;
    } cases[] = {
        {"inside, unchanged", good, goodHash, true},
        {"no hash recorded", good, std::nullopt, false},
        {"another hash", good, QString(64, QLatin1Char('0')), false},
        {"climbs out through ..", root + QStringLiteral("/OP/../../outside.bin"), goodHash, false},
        {"a link", root + QStringLiteral("/linked/x.bin"), goodHash, false},
        {"missing", root + QStringLiteral("/OP/none.bin"), goodHash, false},
    };
    for (const auto& row : cases) {
        const auto outcome =
            refusal([&] { executor->verifiedBackupURL(row.backupPath, row.hash, QStringLiteral("p")); });
        EXPECT_EQ(outcome.has_value(), !row.trusted) << row.name;
        if (outcome) {
            EXPECT_EQ(*outcome, Error::Case::missingBackup) << row.name;
        }
    }

    // A stored location outside the root is not written: a fresh one inside is chosen.
    ManagedTranslationOwnedFile claimed;
    claimed.relativePath = QStringLiteral("p");
    claimed.backupPath = root + QStringLiteral("/../escaped.bin");
    claimed.baselineState = Baseline::reserved;
    const ManagedTranslationOwnedFile saved = executor->savedBaseline(good, claimed, QStringLiteral("p"));
    ASSERT_TRUE(saved.backupPath);
    EXPECT_TRUE(saved.backupPath->startsWith(root + QLatin1Char('/')));
    EXPECT_FALSE(QFileInfo::exists(work.filePath("escaped.bin")));
    EXPECT_EQ(saved.previousSha256, goodHash);
    EXPECT_EQ(saved.baselineState, Baseline::present);
    // Taken again over changed content: the first backup stays and the call is refused.
    testing::writeFile(work.filePath("changed.bin"), "changed");
    EXPECT_EQ(
        refusal([&] { executor->savedBaseline(work.filePath("changed.bin"), saved, QStringLiteral("p")); }),
        Error::Case::missingBackup);
    EXPECT_EQ(testing::fileContents(*saved.backupPath), "baseline");

    // Digests compare as exact text.
    EXPECT_EQ(refusal([&] { executor->stageVerifiedFile(good, goodHash.toUpper(), {}); }),
              Error::Case::sourceChanged);
    EXPECT_TRUE(temporaryLeft().isEmpty());
}

// The registry's writes fail from the n-th on, as on a full disk or when the process ends there: the
// file holds what the last good write held. Read back, it owns every path the console holds the
// package's content at, with the baseline recorded, so a rollback from it puts the console back.
TEST_F(Executor, ARegistryBatchInterruptedMidInstallReadsBackConsistentWithTheConsole) {
    const QString own = at("romfs/f005.bin");
    putOnConsole(own, "console's own");
    Files files;
    // More paths than one batch of baselines.
    for (int n = 0; n < 70; ++n)
        files.insert(QStringLiteral("romfs/f%1.bin").arg(n, 3, 10, QLatin1Char('0')),
                     QByteArray::number(n) + " translated");
    const auto v1 = package("v1", files);
    QHash<QString, QString> packageDigests;
    for (const auto& file : v1.files)
        packageDigests.insert(file.relativePath, file.sha256);
    const QString file = work.filePath("registry.json");

    for (const int failFrom : {1, 2, 3, 4, 6, 9, 15, 1000}) {
        SCOPED_TRACE(failFrom);
        std::atomic<int> writes = 0;
        registry = std::make_unique<ManagedTranslationRegistryStore>(
            StoreLocation(file), nullptr, [&](const QString& path, const QByteArray& bytes) {
                if (++writes >= failFrom)
                    throw FileSystemError(QStringLiteral("write"), path, ENOSPC);
                fs::writeFileAtomically(path, bytes);
            });
        const ManagedTranslationPlan reviewed = plan(v1);
        const auto refused = refusal([&] { install(v1, nullptr, reviewed); });
        // Progress shares writes, so how many there are depends on timing: the install is refused
        // exactly when one failed.
        if (writes >= failFrom)
            EXPECT_EQ(refused, Error::Case::registryUnavailable);
        else
            EXPECT_FALSE(refused);
        registry.reset();

        registry = std::make_unique<ManagedTranslationRegistryStore>(StoreLocation(file));
        ASSERT_FALSE(registry->persistenceError());
        const auto stored = record(v1.packageID);
        for (const QString& path : consoleFiles()) {
            SCOPED_TRACE(path.toStdString());
            const QString digest = TranslationPackageValidator::sha256(console.path(path));
            if (path == own && onConsole(path) == "console's own")
                continue;
            ASSERT_EQ(digest, packageDigests.value(path)) << "neither the package's nor the console's own";
            ASSERT_TRUE(stored) << "content on the console that no record owns";
            const auto owned = std::find_if(stored->files.cbegin(), stored->files.cend(),
                                            [&](const auto& entry) { return entry.relativePath == path; });
            ASSERT_NE(owned, stored->files.cend());
            EXPECT_TRUE(owned->baselineState == Baseline::absent || owned->baselineState == Baseline::present)
                << "written before its baseline was recorded";
        }
        if (stored)
            run(ManagedTranslationOperation::rollback, v1.packageID);
        EXPECT_EQ(consoleFiles(), QStringList{own});
        EXPECT_EQ(onConsole(own), "console's own");
        EXPECT_FALSE(record(v1.packageID));
        EXPECT_TRUE(temporaryLeft().isEmpty());
    }
}

// The console as a new connection finds it after the link dropped in the middle of a replacement:
// the earlier file moved aside under its backup name, the new one not yet under its final name.
TEST_F(Executor, AFaultAfterTheOldFileWasMovedAsideIsPutInOrderByTheNextOperation) {
    const QString path = at("romfs/msg.bin");
    putOnConsole(path, "original");
    const auto v1 = package("v1", {{"romfs/msg.bin", "translated"}, {"romfs/other.bin", "other"}});
    install(v1);
    const auto v2 = package("v2", {{"romfs/msg.bin", "translated v2"}, {"romfs/other.bin", "other"}});

    const auto connect = [&](std::shared_ptr<MTPTransport> link) {
        return MTPDeviceSession::open(std::move(link), QStringLiteral("Nintendo Switch"), {});
    };
    const auto simulator = [&] {
        LocalSwitchMTPTransport::Options options;
        options.pacer = std::make_shared<UnpacedSimulatorPacer>();
        options.volumeSpace = [](const QString&) { return simfs::VolumeSpace{0x40000000, 0x40000000}; };
        return std::make_shared<LocalSwitchMTPTransport>(console.root.path(), false,
                                                         LocalSwitchMTPTransport::Environment{}, options);
    };
    const auto storeOn = [&](std::shared_ptr<MTPDeviceSession> session) {
        return std::make_shared<MTPManagedTranslationRemoteStore>(session, testing::SimulatorSession::sdCard,
                                                                  work.filePath("tmp"));
    };
    const auto planOn = [&](const std::shared_ptr<MTPManagedTranslationRemoteStore>& remote) {
        QStringList paths;
        for (const auto& file : v2.files)
            paths.append(file.relativePath);
        return ManagedTranslationPlan::make(v2, device, 1, sdCard(), remote->remoteEntries(paths, {}),
                                            *registry);
    };
    const QString folder = console.path(at("romfs"));
    const auto leftovers = [&] {
        return testing::folderEntries(folder).filter(QStringLiteral(".kestrune-"));
    };

    // Connections that drop one transport call later each time, until one drops in that window.
    bool movedAside = false;
    for (quint64 call = 1; call < 2000 && !movedAside; ++call) {
        auto link = std::make_shared<testing::FailingMTPTransport>(simulator());
        const auto session = connect(link);
        const auto remote = storeOn(session);
        const ManagedTranslationPlan reviewed = planOn(remote);
        link->failAtCall(call);
        try {
            install(v2, remote, reviewed);
        } catch (const MTPProtocolError&) {
        }
        ASSERT_NE(onConsole(path), "translated v2") << "the window was never met";
        movedAside = !existsOnConsole(path) &&
                     !leftovers().filter(QStringLiteral("msg.bin.kestrune-backup-")).isEmpty();
    }
    ASSERT_TRUE(movedAside);

    // The next connection: its preview sees no file at the path, so the install that puts the
    // earlier file back first says to prepare a new preview.
    const auto next = storeOn(connect(simulator()));
    QString refusedPath;
    EXPECT_EQ(refusal([&] { install(v2, next, planOn(next)); }, &refusedPath),
              Error::Case::interruptedWritesSettled);
    EXPECT_EQ(onConsole(path), "translated");
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
    EXPECT_EQ(Error(Error::Case::interruptedWritesSettled).englishDescription(),
              QStringLiteral("Kestrune put back the files an interrupted translation operation had left on "
                             "the Switch, so the preview is out of date. Prepare a new preview, then try "
                             "again."));

    install(v2, next, planOn(next));
    EXPECT_EQ(onConsole(path), "translated v2");
    EXPECT_EQ(record(v2.packageID)->status, ManagedTranslationStatus::enabled);
    run(ManagedTranslationOperation::rollback, v2.packageID, next);
    EXPECT_EQ(consoleFiles(), QStringList{path});
    EXPECT_EQ(onConsole(path), "original");
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_TRUE(temporaryLeft().isEmpty());
}

} // namespace
} // namespace kestrune

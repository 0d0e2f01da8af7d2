#include "base/file_system.h"
#include "base/held_folder.h"
#include "testing/folder_swapper.h"
#include "testing/folder_watch_thread.h"
#include "testing/fuse2fs_mount.h"
#include "testing/local_test_files.h"
#include "testing/scoped_umask.h"
#include "testing/test_waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// Waits for what another thread brings about, up to a bound only a fault reaches.
bool eventually(const std::function<bool()>& condition) {
    const WaitingFor waiting("eventually");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool publish(const fs::HeldFolder& folder, const QString& name, const QByteArray& bytes,
             fs::PrivateTemporaryFile::Replacing replacing) {
    fs::PrivateTemporaryFile file = folder.createTemporary(QStringLiteral(".part"));
    file.write(bytes);
    try {
        file.publishAs(name, replacing);
        file.close();
        return true;
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.code(), EEXIST);
        return false;
    }
}

} // namespace

// Whatever another program does to a held folder's path, what is written through the folder goes
// into that very folder, wherever it went, and nothing into an item put at its place; loss() tells
// a folder moved or removed from one replaced.
TEST(HeldFolder, WritesGoWhereTheFolderWentAndItsLossTellsGoneFromReplaced) {
    using Loss = fs::HeldFolder::Loss;
    const struct {
        const char* what;
        // Done to the folder's path; answers where the held folder is now (empty: nowhere).
        std::function<QString(const QString& path, const QString& elsewhere)> act;
        std::optional<Loss> loss;
        // Held as a link names it.
        bool throughLink = false;
    } cases[] = {
        {"left alone", [](const QString& path, const QString&) { return path; }, std::nullopt},
        {"moved away",
         [](const QString& path, const QString& elsewhere) {
             return QDir().rename(path, elsewhere) ? elsewhere : QString();
         },
         Loss::gone},
        {"moved away and a folder put in its place",
         [](const QString& path, const QString& elsewhere) {
             if (!QDir().rename(path, elsewhere))
                 return QString();
             writeFile(path + QStringLiteral("/theirs.txt"), "theirs");
             return elsewhere;
         },
         Loss::replaced},
        {"moved away and a file put in its place",
         [](const QString& path, const QString& elsewhere) {
             if (!QDir().rename(path, elsewhere))
                 return QString();
             writeFile(path, "theirs");
             return elsewhere;
         },
         Loss::replaced},
        {"held through a link, its folder moved",
         [](const QString& path, const QString& elsewhere) {
             const QString real = QFileInfo(path).symLinkTarget();
             return QDir().rename(real, elsewhere) ? elsewhere : QString();
         },
         Loss::gone, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("chosen"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        if (c.throughLink) {
            ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("real"))));
            ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("real")), path));
        } else {
            ASSERT_TRUE(QDir().mkpath(path));
        }
        writeFile(path + QStringLiteral("/old.txt"), "old");
        const std::shared_ptr<const fs::HeldFolder> held = fs::HeldFolder::hold(
            path, c.throughLink ? fs::HeldFolder::Links::followed : fs::HeldFolder::Links::refused);
        // A temporary made before the loss goes with the folder, and is removed wherever it went.
        std::optional<fs::PrivateTemporaryFile> early = held->createTemporary(QStringLiteral(".early"));
        const QString now = c.act(path, elsewhere);
        ASSERT_FALSE(now.isEmpty());
        EXPECT_EQ(held->loss(), c.loss);
        const QStringList theirs = QFileInfo(path).isDir() ? folderEntries(path) : QStringList();

        held->writeFileAtomically(QStringLiteral("notes.txt"), "mine");
        EXPECT_TRUE(
            publish(*held, QStringLiteral("new.txt"), "new", fs::PrivateTemporaryFile::Replacing::nothing));
        EXPECT_FALSE(publish(*held, QStringLiteral("old.txt"), "not over the old one",
                             fs::PrivateTemporaryFile::Replacing::nothing));
        EXPECT_TRUE(publish(*held, QStringLiteral("old.txt"), "replaced",
                            fs::PrivateTemporaryFile::Replacing::anything));
        early.reset();
        EXPECT_EQ(folderEntries(now), (QStringList{QStringLiteral("new.txt"), QStringLiteral("notes.txt"),
                                                   QStringLiteral("old.txt")}))
            << "the temporaries went, wherever the folder was";
        EXPECT_EQ(fileContents(now + QStringLiteral("/notes.txt")), QByteArray("mine"));
        EXPECT_EQ(fileContents(now + QStringLiteral("/old.txt")), QByteArray("replaced"));
        if (now != path && QFileInfo(path).isDir()) {
            EXPECT_EQ(folderEntries(path), theirs) << "nothing goes into what stands at the path now";
        } else if (now != path && QFileInfo(path).isFile()) {
            EXPECT_EQ(fileContents(path), QByteArray("theirs"));
        }
    }
}

// A folder made in a held one is held from its making: another program that moves it away the moment
// its name appears and puts a folder of its own there gets nothing, and the folder made says it was
// replaced. A folder made to merge takes a real folder that stands there, never a file or a link.
TEST(HeldFolder, AFolderMadeInItIsHeldFromItsMakingWhateverTakesItsNameAfter) {
    QTemporaryDir dir;
    const QString parentPath = dir.filePath(QStringLiteral("chosen"));
    ASSERT_TRUE(QDir().mkpath(parentPath));
    const std::shared_ptr<const fs::HeldFolder> parent = fs::HeldFolder::hold(parentPath);
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    {
        const FolderSwapper swapper(
            parentPath, elsewhere, [](const QString& parent, const QString& name, bool) {
                return name == QLatin1String("made") ? parent + QLatin1Char('/') + name : QString();
            });
        ASSERT_TRUE(swapper.isWatching());
        const ScopedUmask mask(027);
        const std::shared_ptr<const fs::HeldFolder> made =
            parent->makeFolder(QStringLiteral("made"), fs::HeldFolder::Existing::refused);
        EXPECT_EQ(made->path(), parentPath + QStringLiteral("/made"));
        ASSERT_TRUE(eventually([&] { return swapper.acted(); }));
        EXPECT_EQ(made->loss(), fs::HeldFolder::Loss::replaced);
        made->writeFileAtomically(QStringLiteral("save.bin"), "mine");
        made->makeFolder(QStringLiteral("below"), fs::HeldFolder::Existing::refused)
            ->writeFileAtomically(QStringLiteral("deep.bin"), "deep");
        EXPECT_EQ(folderEntries(parentPath + QStringLiteral("/made")),
                  QStringList{QStringLiteral("theirs.txt")});
        EXPECT_EQ(folderEntries(elsewhere + QStringLiteral("/made")),
                  (QStringList{QStringLiteral("below"), QStringLiteral("save.bin")}));
        EXPECT_EQ(fileContents(elsewhere + QStringLiteral("/made/below/deep.bin")), QByteArray("deep"));
        EXPECT_EQ(fileMode(elsewhere + QStringLiteral("/made")), 0750u);
    }
    EXPECT_EQ(folderEntries(parentPath), QStringList{QStringLiteral("made")}) << "no private name stays";

    using Existing = fs::HeldFolder::Existing;
    writeFile(parentPath + QStringLiteral("/file"), "a file");
    ASSERT_TRUE(QFile::link(elsewhere, parentPath + QStringLiteral("/link")));
    const struct {
        const char* name;
        Existing existing;
        int error;
    } refusals[] = {
        {"made", Existing::refused, EEXIST},
        {"file", Existing::refused, EEXIST},
        {"file", Existing::merged, ENOTDIR},
        {"link", Existing::merged, ENOTDIR},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        try {
            parent->makeFolder(QString::fromLatin1(refusal.name), refusal.existing);
            ADD_FAILURE() << "made";
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.code(), refusal.error);
            EXPECT_EQ(error.path(), parentPath + QLatin1Char('/') + QString::fromLatin1(refusal.name));
        }
    }
    const std::shared_ptr<const fs::HeldFolder> merged =
        parent->makeFolder(QStringLiteral("made"), Existing::merged);
    EXPECT_FALSE(merged->loss());
    EXPECT_TRUE(merged->hasEntry(QStringLiteral("theirs.txt"))) << "the folder standing there";
    EXPECT_EQ(folderEntries(parentPath),
              (QStringList{QStringLiteral("file"), QStringLiteral("link"), QStringLiteral("made")}));
}

// Folders below a held one are opened one piece at a time through it, never through a link, and
// made where missing when asked: nothing is made at a link's target nor at the old place of a
// folder moved away.
TEST(HeldFolder, FoldersBelowAreOpenedThroughItAndNeverThroughALink) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("backup"));
    const std::shared_ptr<const fs::HeldFolder> held = fs::HeldFolder::make(path);
    EXPECT_THROW(fs::HeldFolder::make(path), FileSystemError) << "never an existing folder";
    EXPECT_EQ(held->folderBelow(QStringLiteral("a/b/c"), true)->path(), path + QStringLiteral("/a/b/c"));
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/a/b/c")).isDir());
    EXPECT_EQ(held->folderBelow(QStringLiteral("a/b"), false)->path(), path + QStringLiteral("/a/b"));

    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("target"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("target")), path + QStringLiteral("/linked")));
    for (const bool creating : {false, true}) {
        EXPECT_THROW(held->folderBelow(QStringLiteral("linked/x"), creating), FileSystemError);
        EXPECT_THROW(held->folderBelow(QStringLiteral("missing/x"), false), FileSystemError);
        EXPECT_THROW(held->folderBelow(QStringLiteral("../out"), creating), FileSystemError);
    }
    EXPECT_TRUE(folderEntries(dir.filePath(QStringLiteral("target"))).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out"))));

    ASSERT_TRUE(QDir().rename(path, dir.filePath(QStringLiteral("moved"))));
    held->folderBelow(QStringLiteral("a/new"), true)->writeFileAtomically(QStringLiteral("f"), "f");
    EXPECT_EQ(fileContents(dir.filePath(QStringLiteral("moved/a/new/f"))), QByteArray("f"));
    EXPECT_FALSE(QFileInfo::exists(path)) << "nothing made at the old place";
}

namespace {

// Another program that makes a name the moment the app is about to give it: told by inotify (not by
// the app) that the app's private item appeared, it waits the delay it was armed with, spinning (a
// sleep would oversleep the moments that matter), and makes the name exclusively, as any program
// making a folder or a new file does. What it made holds "theirs".
class NameMaker final : public FolderWatchThread {
public:
    explicit NameMaker(const QString& folder)
        : FolderWatchThread(IN_CREATE) {
        watch(folder);
        start();
    }
    ~NameMaker() override { stop(); }

    // `truncating`: a file is opened with O_CREAT|O_TRUNC, as a shell redirection or most programs'
    // save does, whatever stands at the name, and written.
    void arm(const QString& path, const QString& trigger, bool folder, std::chrono::nanoseconds delay,
             bool truncating = false) {
        const std::lock_guard lock(mutex_);
        path_ = QFile::encodeName(path);
        trigger_ = trigger;
        folder_ = folder;
        truncating_ = truncating;
        delay_ = delay;
        armed_ = true;
        done_ = false;
    }
    // Waits until it acted on the arming; whether it made the name.
    bool made() {
        const WaitingFor waiting("the other program making the name");
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
        return made_;
    }

private:
    void appeared(const QString&, const QString& name, bool) override {
        std::unique_lock lock(mutex_);
        if (!armed_ || !name.startsWith(trigger_))
            return;
        armed_ = false;
        const QByteArray path = path_;
        const bool folder = folder_;
        const bool truncating = truncating_;
        const auto until = std::chrono::steady_clock::now() + delay_;
        lock.unlock();
        while (std::chrono::steady_clock::now() < until) {
        }
        bool made = false;
        if (folder && ::mkdir(path.constData(), 0777) == 0) {
            writeFile(QFile::decodeName(path) + QStringLiteral("/theirs.txt"), "theirs");
            made = true;
        } else if (!folder) {
            const fs::UniqueFd file(::open(
                path.constData(), O_WRONLY | O_CREAT | (truncating ? O_TRUNC : O_EXCL) | O_CLOEXEC, 0644));
            made = file.isOpen() && ::write(file.get(), "theirs", 6) == 6;
        }
        lock.lock();
        made_ = made;
        done_ = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    QByteArray path_;
    QString trigger_;
    bool folder_ = false;
    bool truncating_ = false;
    std::chrono::nanoseconds delay_{0};
    bool armed_ = false;
    bool done_ = false;
    bool made_ = false;
};

struct Outcomes {
    int replaced = 0;
    int theirs = 0;
    int mine = 0;
};

// `tries` folders, then as many files, named in the folder while another program makes each name
// 0-400 microseconds after the app's private item appeared. Counts the tries where both believe they
// made the name (the app's then replaced the other's), and checks what stands there each time.
Outcomes nameWhileAnotherProgramMakesTheName(const QString& folderPath, int tries) {
    const std::shared_ptr<const fs::HeldFolder> folder = fs::HeldFolder::hold(folderPath);
    NameMaker maker(folderPath);
    EXPECT_TRUE(maker.isWatching());
    Outcomes outcomes;
    for (int attempt = 0; attempt < 2 * tries; ++attempt) {
        const bool folders = attempt < tries;
        const QString name = QStringLiteral("name");
        const QString path = folderPath + QStringLiteral("/name");
        // Spread over 0-400 microseconds, a third of them in the first 20.
        const auto delay =
            std::chrono::nanoseconds(attempt % 3 == 0 ? (attempt * 7919) % 20000 : (attempt * 7919) % 400000);
        maker.arm(path, folders ? QStringLiteral(".kestrune-") : QStringLiteral(".part"), folders, delay);
        bool mine = false;
        std::shared_ptr<const fs::HeldFolder> made;
        try {
            if (folders) {
                made = folder->makeFolder(name, fs::HeldFolder::Existing::refused);
            } else {
                fs::PrivateTemporaryFile file = folder->createTemporary(QStringLiteral(".part"));
                file.write("mine");
                file.publishAs(name, fs::PrivateTemporaryFile::Replacing::nothing);
                file.close();
            }
            mine = true;
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.code(), EEXIST) << attempt;
        }
        const bool theirs = maker.made();
        if (mine && theirs)
            ++outcomes.replaced;
        else if (mine)
            ++outcomes.mine;
        else if (theirs)
            ++outcomes.theirs;
        else
            ADD_FAILURE() << "nobody made the name at " << attempt;
        if (theirs) {
            EXPECT_EQ(fileContents(folders ? path + QStringLiteral("/theirs.txt") : path),
                      QByteArray("theirs"))
                << attempt;
        } else if (mine && !folders) {
            EXPECT_EQ(fileContents(path), QByteArray("mine")) << attempt;
        } else if (mine) {
            EXPECT_FALSE(made->loss()) << attempt;
        }
        // A FUSE server drops a name replaced or removed while the file is open once the file's
        // release reaches it, a moment after the close: those are looked for once, at the end.
        const QStringList left =
            folderEntries(folderPath).filter(QRegularExpression(QStringLiteral("^(?!\\.fuse_hidden)")));
        EXPECT_EQ(left.join(QLatin1Char(' ')).toStdString(), name.toStdString())
            << attempt << ": nothing else stays";
        // Removed as the app removes files (fs::removeFile): a FUSE server keeps the name of a file
        // removed just after its close for good, hidden, and the folder could not go.
        if (folders) {
            for (const QString& entry : folderEntries(path))
                EXPECT_EQ(fs::removeFile(path + QLatin1Char('/') + entry), 0);
            EXPECT_TRUE(eventually([&] { return QDir().rmdir(path); })) << attempt;
        } else {
            EXPECT_EQ(fs::removeFile(path), 0);
        }
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_TRUE(eventually([&] { return folderEntries(folderPath).isEmpty(); }))
        << folderEntries(folderPath).join(QLatin1Char(' ')).toStdString();
    return outcomes;
}

// `tries` files named in the folder while another program opens the name with O_CREAT|O_TRUNC and
// writes 0-400 microseconds after it appeared there. Answers how often that program's write was
// lost (it wrote, and the name holds something else in the end).
int writesLostWhileTheAppNamesFiles(const QString& folderPath, int tries) {
    const std::shared_ptr<const fs::HeldFolder> folder = fs::HeldFolder::hold(folderPath);
    NameMaker writer(folderPath);
    EXPECT_TRUE(writer.isWatching());
    int lost = 0;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const QString path = folderPath + QStringLiteral("/name");
        const auto delay =
            std::chrono::nanoseconds(attempt % 3 == 0 ? (attempt * 7919) % 20000 : (attempt * 7919) % 400000);
        writer.arm(path, QStringLiteral("name"), false, delay, /*truncating=*/true);
        bool mine = false;
        try {
            fs::PrivateTemporaryFile file = folder->createTemporary(QStringLiteral(".part"));
            file.write("mine");
            file.publishAs(QStringLiteral("name"), fs::PrivateTemporaryFile::Replacing::nothing);
            file.close();
            mine = true;
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.code(), EEXIST) << attempt;
        }
        const bool theirs = writer.made();
        const QByteArray standing = fileContents(path);
        if (theirs && standing != QByteArray("theirs"))
            ++lost;
        if (!theirs) {
            EXPECT_EQ(standing, QByteArray("mine")) << attempt;
        }
        EXPECT_TRUE(mine || theirs) << attempt;
        EXPECT_EQ(fs::removeFile(path), 0);
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_TRUE(eventually([&] { return folderEntries(folderPath).isEmpty(); }))
        << folderEntries(folderPath).join(QLatin1Char(' ')).toStdString();
    return lost;
}

} // namespace

// What the app names never replaces what another program makes at that name meanwhile, folder or
// file: where the file system knows RENAME_NOREPLACE, and where it is taken to refuse it (files then
// named by a hard link, or by a reservation as where links are refused).
TEST(HeldFolder, WhatItNamesNeverReplacesWhatAnotherProgramMakesAtTheName) {
    // In memory where there is such a folder: the syncs of 8,000 namings then cost nothing.
    const QString memory = QStringLiteral("/dev/shm");
    enum Flag { known, refused, linksRefused };
    for (const Flag flag : {known, refused, linksRefused}) {
        const char* const what[] = {"the flag known", "the flag refused",
                                    "the flag refused, and files named without links"};
        SCOPED_TRACE(what[flag]);
        QTemporaryDir dir(QFileInfo(memory).isDir() && QFileInfo(memory).isWritable()
                              ? memory + QStringLiteral("/kestrune-names-XXXXXX")
                              : QDir::tempPath() + QStringLiteral("/kestrune-names-XXXXXX"));
        const QString folder = dir.filePath(QStringLiteral("folder"));
        ASSERT_TRUE(QDir().mkpath(folder));
        if (flag != known)
            fs::refuseRenameNoReplaceIn(folder, flag == linksRefused);
        const Outcomes outcomes = nameWhileAnotherProgramMakesTheName(folder, 2000);
        EXPECT_EQ(outcomes.replaced, 0) << outcomes.mine << " mine, " << outcomes.theirs << " theirs";
        std::printf("%s: %d replaced, %d mine, %d theirs\n", what[flag], outcomes.replaced, outcomes.mine,
                    outcomes.theirs);
    }
}

// The same on a FUSE mount whose server refuses the flag itself (fuse2fs, as NTFS drives through
// ntfs-3g and many network folders do).
TEST(HeldFolderOnFuse, WhatItNamesNeverReplacesWhatAnotherProgramMakesAtTheName) {
    const QString memory = QStringLiteral("/dev/shm");
    QTemporaryDir scratch(QFileInfo(memory).isDir() && QFileInfo(memory).isWritable()
                              ? memory + QStringLiteral("/kestrune-fuse-XXXXXX")
                              : QDir::tempPath() + QStringLiteral("/kestrune-fuse-XXXXXX"));
    ASSERT_TRUE(scratch.isValid());
    Fuse2fsMount fuse(scratch.path());
    if (!fuse.skipReason().isEmpty())
        GTEST_SKIP() << fuse.skipReason().toStdString();
    const QString folder = fuse.mountPoint() + QStringLiteral("/folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    const quint64 refusals = fs::renameNoReplaceRefusals();
    const Outcomes outcomes = nameWhileAnotherProgramMakesTheName(folder, 2000);
    EXPECT_EQ(outcomes.replaced, 0) << outcomes.mine << " mine, " << outcomes.theirs << " theirs";
    std::printf("fuse2fs: %d replaced, %d mine, %d theirs\n", outcomes.replaced, outcomes.mine,
                outcomes.theirs);
    EXPECT_EQ(fs::renameNoReplaceRefusals() - refusals, 1u) << "the server refused the flag";
}

// Another program that opens the name with O_CREAT|O_TRUNC and writes just as the app names its file
// there (a shell redirection, most programs' save) keeps its bytes: where the flag is refused, the
// file is named by a hard link, which never replaces, on fuse2fs too, rather than renamed over an
// empty reservation that program wrote into.
TEST(HeldFolderOnFuse, AProgramWritingTheNameWithOTruncWhileTheAppNamesAFileKeepsItsWrite) {
    const QString memory = QStringLiteral("/dev/shm");
    QTemporaryDir scratch(QFileInfo(memory).isDir() && QFileInfo(memory).isWritable()
                              ? memory + QStringLiteral("/kestrune-fuse-XXXXXX")
                              : QDir::tempPath() + QStringLiteral("/kestrune-fuse-XXXXXX"));
    ASSERT_TRUE(scratch.isValid());
    const QString refusedFolder = scratch.filePath(QStringLiteral("refused"));
    ASSERT_TRUE(QDir().mkpath(refusedFolder));
    fs::refuseRenameNoReplaceIn(refusedFolder);
    const int lostWithLinks = writesLostWhileTheAppNamesFiles(refusedFolder, 2000);
    EXPECT_EQ(lostWithLinks, 0) << "of 2,000, the flag refused";

    ASSERT_TRUE(QDir().mkpath(scratch.filePath(QStringLiteral("fuse"))));
    Fuse2fsMount fuse(scratch.filePath(QStringLiteral("fuse")));
    if (!fuse.skipReason().isEmpty())
        GTEST_SKIP() << fuse.skipReason().toStdString();
    const QString folder = fuse.mountPoint() + QStringLiteral("/folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    const int lost = writesLostWhileTheAppNamesFiles(folder, 2000);
    EXPECT_EQ(lost, 0) << "of 2,000 on fuse2fs";
    std::printf("writes lost: %d of 2,000 with the flag refused, %d of 2,000 on fuse2fs\n", lostWithLinks,
                lost);
}

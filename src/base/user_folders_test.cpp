/*
 * Checks how user names and folders are derived from an environment map, and how the private
 * temporary folder is made and guarded on disk. The path tests only compare strings, so the
 * folders they name need not exist. The disk tests work inside a QTemporaryDir, point
 * XDG_CACHE_HOME into it, and read results through modeOf and failureCode. The part about another
 * user's folder runs only as root and is skipped otherwise.
 */
#include "base/file_system.h"
#include "base/user_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;

namespace {

using Environment = QMap<QString, QString>;

TEST(UserFolders, TheTemporaryFolderIsTheRuntimeFolderOnlyWhenItIsAbsolute) {
    const QString fallback =
        QDir::tempPath() + QStringLiteral("/Kestrune-") + QString::number(effectiveUserID());
    // A null runtime leaves the variable unset, while "" sets it to an empty value; both must fall
    // back, as must a relative path. The spellings with extra slashes or "." check that the path
    // is cleaned before the folder name is added.
    const struct {
        const char* runtime;
        QString expected;
    } cases[] = {
        {"/run/user/1000", QStringLiteral("/run/user/1000/Kestrune")},
        {"/run/user/1000/", QStringLiteral("/run/user/1000/Kestrune")},
        {"/run/user/./1000//", QStringLiteral("/run/user/1000/Kestrune")},
        {"run/user/1000", fallback},
        {"", fallback},
        {nullptr, fallback},
    };
    for (const auto& each : cases) {
        Environment environment;
        if (each.runtime)
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromUtf8(each.runtime));
        EXPECT_EQ(userTemporaryFolder(environment), each.expected)
            << (each.runtime ? each.runtime : "<unset>");
    }
}

TEST(UserFolders, TheUserNameComesFromTheEnvironmentElseFromTheEffectiveUsersAccount) {
    EXPECT_EQ(userName({{QStringLiteral("USER"), QStringLiteral("mara")}}), QStringLiteral("mara"));
    const struct passwd* entry = ::getpwuid(effectiveUserID());
    // A user id without an account entry is allowed for: the expected name is then empty, as
    // userName returns.
    const QString account = entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
    EXPECT_EQ(userName({}), account);
    EXPECT_EQ(userName({{QStringLiteral("USER"), QString()}}), account) << "an empty USER names nobody";
}

TEST(UserFolders, TheCacheFolderFollowsXdgCacheHomeElseTheHomeFolder) {
    const struct passwd* entry = ::getpwuid(effectiveUserID());
    // Follows the same fallback order as userCacheFolder: the account's home first, then
    // QDir::homePath when there is no entry.
    const QString account = entry ? QString::fromLocal8Bit(entry->pw_dir) : QDir::homePath();
    const struct {
        const char* cache;
        const char* home;
        QString expected;
    } cases[] = {
        {"/var/cache/mara", "/home/mara", QStringLiteral("/var/cache/mara/Kestrune")},
        {"/var/cache/mara//./", "/home/mara", QStringLiteral("/var/cache/mara/Kestrune")},
        // A relative XDG_CACHE_HOME is invalid and ignored, as an empty one is.
        {"cache", "/home/mara", QStringLiteral("/home/mara/.cache/Kestrune")},
        {"", "/home/mara/", QStringLiteral("/home/mara/.cache/Kestrune")},
        {nullptr, "/home/mara", QStringLiteral("/home/mara/.cache/Kestrune")},
        {nullptr, nullptr, QDir::cleanPath(account) + QStringLiteral("/.cache/Kestrune")},
        {nullptr, "relative", QDir::cleanPath(account) + QStringLiteral("/.cache/Kestrune")},
    };
    for (const auto& each : cases) {
        Environment environment;
        if (each.cache)
            environment.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromUtf8(each.cache));
        if (each.home)
            environment.insert(QStringLiteral("HOME"), QString::fromUtf8(each.home));
        EXPECT_EQ(userCacheFolder(environment), each.expected)
            << (each.cache ? each.cache : "<unset>") << " " << (each.home ? each.home : "<unset>");
    }
}

// Uses lstat, so a link would be reported itself and not its target. The mask drops the file type
// and keeps the permission bits with set-user-ID, set-group-ID and sticky. If lstat fails, the
// test is marked failed and the zeroed struct gives mode 0.
mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// Returns 0 when the folder was accepted, else the code carried by FileSystemError. Any other
// exception passes through and fails the test.
int failureCode(const Environment& environment) {
    try {
        privateTemporaryFolder(environment);
    } catch (const FileSystemError& error) {
        return error.code();
    }
    return 0;
}

TEST(UserFolders, ThePrivateTemporaryFolderIsMadeOnDiskPrivateAndOurs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The "cache" folder does not exist yet, so the first call has to make the missing parent as
    // well as its own two levels.
    const Environment environment{{QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache"))}};
    const QString cache = dir.filePath(QStringLiteral("cache/Kestrune"));
    EXPECT_EQ(privateTemporaryFolder(environment), cache + QStringLiteral("/tmp"));
    EXPECT_EQ(modeOf(cache), 0700u);
    EXPECT_EQ(modeOf(cache + QStringLiteral("/tmp")), 0700u);

    // Loosened modes are put back, on both levels.
    ASSERT_EQ(::chmod(QFile::encodeName(cache).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(cache + QStringLiteral("/tmp")).constData(), 0777), 0);
    EXPECT_EQ(privateTemporaryFolder(environment), cache + QStringLiteral("/tmp"));
    EXPECT_EQ(modeOf(cache), 0700u);
    EXPECT_EQ(modeOf(cache + QStringLiteral("/tmp")), 0700u);
}

TEST(UserFolders, ThePrivateTemporaryFolderRefusesLinksFilesAndOtherUsersFolders) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Set to something other than 0700 on purpose: if a mode change followed one of the links made
    // below, the later check for 0755 would show it.
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
    // The name picks the parent folder; the folder under test is the "Kestrune" entry inside it.
    const auto cacheAt = [&dir](const char* name) {
        return Environment{{QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QString::fromUtf8(name))}};
    };

    // The cache folder, or its tmp, a link to a folder of ours: refused all the same.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("linked"))));
    ASSERT_TRUE(QFile::link(elsewhere, dir.filePath(QStringLiteral("linked/Kestrune"))));
    EXPECT_EQ(failureCode(cacheAt("linked")), ENOTDIR);
    // Here the outer folder is real and passes, so the refusal must come from the check of tmp.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("inner/Kestrune"))));
    ASSERT_TRUE(QFile::link(elsewhere, dir.filePath(QStringLiteral("inner/Kestrune/tmp"))));
    EXPECT_EQ(failureCode(cacheAt("inner")), ENOTDIR);
    EXPECT_EQ(modeOf(elsewhere), 0755u) << "nothing through the link was changed";

    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("file"))));
    // A plain file at the place of the cache folder gives the same code as a link.
    QFile plain(dir.filePath(QStringLiteral("file/Kestrune")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(failureCode(cacheAt("file")), ENOTDIR);

    // Someone else's folder at the fixed name is never taken over, nor its mode changed.
    if (effectiveUserID() != 0)
        GTEST_SKIP() << "handing a folder to another user needs root";
    const QString foreign = dir.filePath(QStringLiteral("foreign/Kestrune"));
    ASSERT_TRUE(QDir().mkpath(foreign));
    ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0755), 0);
    // The test runs as user 0 at this point, so giving the folder to 65534 makes it another
    // user's.
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    EXPECT_EQ(failureCode(cacheAt("foreign")), EPERM);
    EXPECT_EQ(modeOf(foreign), 0755u);
    // The refusal must come before the inner folder is made, so nothing may have been left in the
    // other user's folder.
    EXPECT_FALSE(QFileInfo::exists(foreign + QStringLiteral("/tmp")));
}

} // namespace

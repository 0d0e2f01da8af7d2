/*
 * Checks that a test handed over by root really runs in a child as uid 65534, and that the child's
 * result comes back as this test's. Each test plays both sides: in the child it inspects itself,
 * fails or skips on purpose, and otherwise it starts the child and examines what was reported. The
 * tests that expect a failure or a skip hold the results back first, while the first test lets the
 * child's failures through. For a user other than root no child starts, and the tests check just
 * that.
 */
#include "testing/ordinary_user.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrune::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::TestPartResult;

// Each test here is run twice by root: by root, which hands it to a child, and in that child.
bool inTheChild() {
    // This must be the mark that ranAsOrdinaryUser() sets. Under another name the child would be
    // taken for an ordinary user's own run and pass without checking anything.
    return qEnvironmentVariableIsSet("KESTRUNE_TEST_AS_ORDINARY_USER");
}

// What ranAsOrdinaryUser() reported, held back from the test's own result.
struct Handed {
    bool ranInChild = false;
    std::vector<TestPartResult> reported;
};
Handed handToOrdinaryUser() {
    Handed handed;
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // The fake reporter collects results while it lives, so its scope ends here; the
        // expectations the test makes later then count as usual.
        handed.ranInChild = ranAsOrdinaryUser();
    }
    for (int index = 0; index < results.size(); ++index)
        handed.reported.push_back(results.GetTestPartResult(index));
    return handed;
}

// An ordinary user runs the test itself: nothing is run again and nothing reported.
void expectRunHere(const Handed& handed) {
    EXPECT_FALSE(handed.ranInChild);
    EXPECT_TRUE(handed.reported.empty());
}

TEST(OrdinaryUser, TheChildIsUid65534WithNoGroupsInFoldersOfItsOwn) {
    if (inTheChild()) {
        EXPECT_EQ(::getuid(), 65534u);
        EXPECT_EQ(::geteuid(), 65534u);
        EXPECT_EQ(::getgid(), 65534u);
        EXPECT_EQ(::getegid(), 65534u);
        // With a size of 0, getgroups() writes nothing and answers how many supplementary groups
        // there are.
        EXPECT_EQ(::getgroups(0, nullptr), 0);
        for (const char* variable : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                     "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            SCOPED_TRACE(variable);
            struct stat info {};
            ASSERT_EQ(::stat(qgetenv(variable).constData(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_uid, 65534u);
            // The mask keeps the set-id and sticky bits too, so a folder of mode 01700 would fail
            // here.
            EXPECT_EQ(info.st_mode & 07777, 0700u);
        }
        EXPECT_EQ(QDir::tempPath(), QDir(qEnvironmentVariable("TMPDIR")).canonicalPath());
        EXPECT_TRUE(qEnvironmentVariable("USER").isEmpty());
        // The same program under its own name.
        EXPECT_EQ(QCoreApplication::applicationName(),
                  QStringLiteral("kestrune_testing_ordinary_user_tests"));
        return;
    }
    if (::geteuid() != 0)
        return expectRunHere(handToOrdinaryUser());
    // Root's name and a supplementary group, neither of which the child may keep.
    std::vector<gid_t> groups(std::size_t(::getgroups(0, nullptr)));
    ::getgroups(int(groups.size()), groups.data());
    const gid_t more[] = {0, 4};
    // Setting groups can be refused even to root, as in some user namespaces. The test then goes
    // on with the groups it had, and there is nothing to put back.
    const bool grouped = ::setgroups(std::size(more), more) == 0;
    const QByteArray user = qgetenv("USER");
    qputenv("USER", "root");
    // The child's failures are this test's.
    EXPECT_TRUE(ranAsOrdinaryUser());
    if (grouped)
        ::setgroups(groups.size(), groups.data());
    // A null value means USER was not set at all, which differs from set but empty, so it is
    // removed again rather than set to nothing.
    if (user.isNull())
        qunsetenv("USER");
    else
        qputenv("USER", user);
}

TEST(OrdinaryUser, AFailureInTheChildFailsTheTestWithAllTheChildPrinted) {
    if (inTheChild()) {
        std::cout << "printed by the child" << std::endl;
        std::cerr << "said by the child" << std::endl;
        ADD_FAILURE() << "failed on purpose";
        return;
    }
    const Handed handed = handToOrdinaryUser();
    if (::geteuid() != 0)
        return expectRunHere(handed);
    EXPECT_TRUE(handed.ranInChild);
    // The child's exit code and everything it printed arrive as one single failure, so all the
    // texts are looked for in one message.
    ASSERT_EQ(handed.reported.size(), 1u);
    EXPECT_EQ(handed.reported[0].type(), TestPartResult::kNonFatalFailure);
    EXPECT_THAT(handed.reported[0].message(),
                ::testing::AllOf(HasSubstr("as uid 65534"), HasSubstr("failed on purpose"),
                                 HasSubstr("printed by the child"), HasSubstr("said by the child")));
}

TEST(OrdinaryUser, ASkipInTheChildSkipsTheTestWithItsReason) {
    if (inTheChild())
        GTEST_SKIP() << "skipped on purpose";
    const Handed handed = handToOrdinaryUser();
    if (::geteuid() != 0)
        return expectRunHere(handed);
    EXPECT_TRUE(handed.ranInChild);
    ASSERT_EQ(handed.reported.size(), 1u);
    EXPECT_EQ(handed.reported[0].type(), TestPartResult::kSkip);
    EXPECT_THAT(handed.reported[0].message(), HasSubstr("skipped on purpose"));
}

} // namespace
} // namespace kestrune::testing

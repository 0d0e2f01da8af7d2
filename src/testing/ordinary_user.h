#pragma once

namespace kestrune::testing {

// Root reads, writes and lists whatever it likes, so a test of what an ordinary user is refused
// proves nothing when the tests run as root, as they do in CI. Such a test starts with
//
//     if (testing::ranAsOrdinaryUser())
//         return;
//
// Run by an ordinary user this answers false and the test goes on as it is. Run by root it runs
// the current test again in a child process of this program as uid and gid 65534 (nobody on
// Debian; no account is needed) with no supplementary groups, in a scratch home, temporary and XDG
// folders of its own, and answers true: the child's failures, with all it printed, are this test's
// failures, and a skip in the child skips this test. Where this system will not let root become
// another user (a user namespace that maps root alone), the test is skipped and says so.
bool ranAsOrdinaryUser();

} // namespace kestrune::testing

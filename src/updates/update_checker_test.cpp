#include "base/json_coding.h"
#include "updates/testing/manifest_server.h"
#include "updates/update_checker.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace kestrune {
namespace {

using Case = UpdateCheckError::Case;
using Kind = UpdateCheckResult::Kind;

// What one check ended with.
struct Outcome {
    std::optional<UpdateCheckResult> result;
    std::optional<Case> updateError;
    bool decodingError = false;
    bool transportError = false;
    QString transportText;
    bool cancelled = false;
};

class UpdateCheckerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<testing::ManifestServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        if (!testing::localhostResolves())
            GTEST_SKIP() << "\"localhost\" does not resolve on this machine (no /etc/hosts)";
        ASSERT_TRUE(server->isRunning()) << server->error().toStdString();
    }

    // The checker's transfer time-out: far beyond what a loopback answer takes even on a busy
    // machine, so only the tests of the time-out itself, which give a short one, ever meet it.
    // A transfer time-out no busy machine reaches, unless a test gives its own.
    UpdateChecker::Options options(std::chrono::milliseconds timeout = std::chrono::hours(24)) const {
        return {timeout, server->sslConfiguration()};
    }

    static QCoro::Task<void> capture(QCoro::Task<UpdateCheckResult> check, Outcome* outcome, bool* done) {
        try {
            outcome->result = co_await std::move(check);
        } catch (const UpdateCheckError& error) {
            outcome->updateError = error.errorCase();
        } catch (const JSONDecodingError&) {
            outcome->decodingError = true;
        } catch (const UpdateTransportError& error) {
            outcome->transportError = true;
            outcome->transportText = error.errorDescription();
        } catch (const CancellationError&) {
            outcome->cancelled = true;
        }
        *done = true;
    }

    static Outcome run(QUrl url, UpdateChecker::Options options, std::stop_token stop = {},
                       QString version = QStringLiteral("1.0"), std::optional<qint64> build = 1) {
        Outcome outcome;
        bool done = false;
        capture(UpdateChecker::check(url, version, build, stop, options), &outcome, &done);
        // However long that takes; ctest's time-out ends a check that hangs.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        EXPECT_TRUE(done) << url.toString().toStdString();
        return outcome;
    }

    static std::unique_ptr<testing::ManifestServer> server;
};

std::unique_ptr<testing::ManifestServer> UpdateCheckerTest::server;

TEST_F(UpdateCheckerTest, AValidManifestIsFetchedValidatedAndCompared) {
    const Outcome newer = run(server->url(QStringLiteral("/manifest?version=1.4.2&build=57")), options());
    ASSERT_TRUE(newer.result);
    EXPECT_EQ(newer.result->kind, Kind::available);
    EXPECT_EQ(newer.result->manifest.version, QStringLiteral("1.4.2"));
    EXPECT_EQ(newer.result->manifest.sizeBytes, 1500000u);

    const Outcome same = run(server->url(QStringLiteral("/manifest?version=1.0&build=1")), options());
    ASSERT_TRUE(same.result);
    EXPECT_EQ(same.result->kind, Kind::upToDate);
}

TEST_F(UpdateCheckerTest, AResponseThatIsNotAPlainOkIsAnInvalidResponse) {
    for (const int status : {404, 500, 204, 304}) {
        const Outcome outcome = run(server->url(QStringLiteral("/status/%1").arg(status)), options());
        EXPECT_EQ(outcome.updateError, Case::invalidResponse) << status;
    }
}

TEST_F(UpdateCheckerTest, TheSizeBoundHoldsForTheAnnouncedAndTheStreamedLength) {
    struct Row {
        const char* path;
        std::optional<Case> error;
        bool decodingError;
    };
    const std::vector<Row> rows = {
        {"/announced-large", Case::responseTooLarge, false},
        {"/stream/262145", Case::responseTooLarge, false},
        // Exactly at the bound the body is read in full and only the decoder refuses the blanks.
        {"/stream/262144", std::nullopt, true},
        {"/exact", std::nullopt, true},
        {"/empty", std::nullopt, true},
    };
    for (const Row& row : rows) {
        const Outcome outcome = run(server->url(QString::fromLatin1(row.path)), options());
        EXPECT_EQ(outcome.updateError, row.error) << row.path;
        EXPECT_EQ(outcome.decodingError, row.decodingError) << row.path;
    }
}

TEST_F(UpdateCheckerTest, RedirectsAreFollowedAndTheFinalHostIsJudged) {
    const Outcome same = run(server->url(QStringLiteral("/redirect/same")), options());
    ASSERT_TRUE(same.result);
    EXPECT_EQ(same.result->kind, Kind::available);
    // Every link of the manifest is on the requested host, but the response came from another.
    const Outcome other = run(server->url(QStringLiteral("/redirect/other-host")), options());
    EXPECT_EQ(other.updateError, Case::untrustedHost);
    // The manager never follows a redirect from HTTPS to plain HTTP.
    const Outcome plain = run(server->url(QStringLiteral("/redirect/plain")), options());
    EXPECT_TRUE(plain.transportError);
}

TEST_F(UpdateCheckerTest, ALocationThatIsNotHttpsIsRefusedBeforeAnyRequest) {
    const Outcome plain = run(QUrl(QStringLiteral("http://localhost:1/manifest")), options());
    EXPECT_EQ(plain.updateError, Case::untrustedHost);
    const Outcome hostless = run(QUrl(QStringLiteral("https:///manifest")), options());
    EXPECT_EQ(hostless.updateError, Case::untrustedHost);
}

TEST_F(UpdateCheckerTest, ARunningVersionThatIsNoDottedNumberFails) {
    for (const char* version : {"1.2-beta", "development"}) {
        const Outcome outcome =
            run(server->url(QStringLiteral("/manifest")), options(), {}, QString::fromLatin1(version), 1);
        EXPECT_EQ(outcome.updateError, Case::incomparableVersion) << version;
    }
}

TEST_F(UpdateCheckerTest, TransportFailuresKeepTheirOwnError) {
    // A stalled body ends at the transfer time-out.
    const Outcome stalled =
        run(server->url(QStringLiteral("/stall")), options(std::chrono::milliseconds(300)));
    EXPECT_TRUE(stalled.transportError);
    // Said as a time-out, not as Qt's "Operation canceled", which reads as the user's own doing.
    EXPECT_EQ(stalled.transportText, QStringLiteral("The update server did not answer in time."));
    // Without the test's authority the server's certificate is not trusted.
    const Outcome untrusted = run(server->url(QStringLiteral("/manifest")), {});
    EXPECT_TRUE(untrusted.transportError);
}

TEST_F(UpdateCheckerTest, StoppingTheCallerEndsTheCheckWithCancellation) {
    std::stop_source stop;
    QTimer::singleShot(100, [&stop] { stop.request_stop(); });
    const Outcome outcome = run(server->url(QStringLiteral("/stall")), options(), stop.get_token());
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.transportError);
}

} // namespace
} // namespace kestrune

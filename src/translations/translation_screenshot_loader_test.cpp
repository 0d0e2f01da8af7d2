/*
 * Runs the screenshot loader against a local HTTPS server that the whole suite shares, and checks
 * which answers end as loaded and which as failed. Each test builds its loader from options(),
 * which carries the server's TLS configuration, then calls request() through load(). Nothing
 * arrives unless the Qt event loop is pumped, so load() does that itself until the phase is
 * settled.
 */
#include "translations/translation_screenshot_loader.h"
#include "updates/testing/manifest_server.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <memory>

namespace kestrune {
namespace {

using Phase = TranslationScreenshotLoader::Phase;

class TranslationScreenshotLoaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<testing::ManifestServer>(); }
    static void TearDownTestSuite() { server.reset(); }
    // A name that does not resolve skips the test, while a server that is not running fails it.
    // Either way gtest does not go on to the test body.
    void SetUp() override {
        if (!testing::localhostResolves())
            GTEST_SKIP() << "\"localhost\" does not resolve on this machine (no /etc/hosts)";
        ASSERT_TRUE(server->isRunning()) << server->error().toStdString();
    }

    TranslationScreenshotLoader::Options
    options(qint64 maximumBytes = TranslationScreenshotLoader::maximumImageBytes) {
        TranslationScreenshotLoader::Options options;
        options.maximumBytes = maximumBytes;
        options.tls = server->sslConfiguration();
        // A transfer time-out no busy machine reaches: a fetch ends by its answer.
        options.transferTimeout = std::chrono::hours(24);
        return options;
    }

    // Requests the location and waits until it is loaded or failed, however long that takes.
    static Phase load(TranslationScreenshotLoader& loader, const QUrl& url) {
        loader.request(url);
        // The phase can leave loading only while events are processed here, at most 20 ms a pass.
        // A location that request() settles at once skips the loop.
        while (loader.phase(url) == Phase::loading)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return loader.phase(url);
    }

    static std::unique_ptr<testing::ManifestServer> server;
};

std::unique_ptr<testing::ManifestServer> TranslationScreenshotLoaderTest::server;

TEST_F(TranslationScreenshotLoaderTest, LoadsOnlyWhatArrivesOverHttpsWithinTheLimit) {
    struct Case {
        const char* name;
        QUrl url;
        qint64 maximumBytes;
        Phase expected;
    };
    const qint64 limit = TranslationScreenshotLoader::maximumImageBytes;
    const Case cases[] = {
        {"an image", server->url(QStringLiteral("/image.png")), limit, Phase::loaded},
        {"a redirect to another https location", server->url(QStringLiteral("/redirect/image")), limit,
         Phase::loaded},
        {"a redirect to plain http", server->url(QStringLiteral("/redirect/image-plain")), limit,
         Phase::failed},
        {"a missing image", server->url(QStringLiteral("/image/missing")), limit, Phase::failed},
        {"bytes that are no image", server->url(QStringLiteral("/image/broken")), limit, Phase::failed},
        {"more than 16 MiB announced", server->url(QStringLiteral("/image/announced-huge")), limit,
         Phase::failed},
        {"more than the limit streamed", server->url(QStringLiteral("/image/stream/65536")), 32 * 1024,
         Phase::failed},
        {"a plain http location",
         QUrl(server->url(QStringLiteral("/image.png")).toString().replace("https:", "http:")), limit,
         Phase::failed},
    };
    for (const Case& c : cases) {
        // The limit is fixed at construction, so each case needs its own loader. The streaming
        // case lowers it to 32 * 1024 = 32768 bytes.
        TranslationScreenshotLoader loader(options(c.maximumBytes));
        EXPECT_EQ(load(loader, c.url), c.expected) << c.name;
        EXPECT_EQ(loader.image(c.url).isNull(), c.expected != Phase::loaded) << c.name;
    }
    TranslationScreenshotLoader loader(options());
    const QUrl image = server->url(QStringLiteral("/image.png"));
    // The cases above only ask for a non-null image; this one also checks the decoded dimensions.
    ASSERT_EQ(load(loader, image), Phase::loaded);
    EXPECT_EQ(loader.image(image).size(), QSize(420, 236));
}

TEST_F(TranslationScreenshotLoaderTest, KeepsALoadedImageAndFetchesAFailedOneAgain) {
    TranslationScreenshotLoader loader(options());
    const QUrl image = server->url(QStringLiteral("/image.png"));
    const QUrl missing = server->url(QStringLiteral("/image/missing"));
    ASSERT_EQ(load(loader, image), Phase::loaded);
    ASSERT_EQ(load(loader, missing), Phase::failed);

    // No events run between the request and the check, so a new fetch would show as loading here.
    loader.request(image);
    EXPECT_EQ(loader.phase(image), Phase::loaded);
    // A failed location must return to loading within request() itself. The second wait then ends
    // in the same failure, as the server still has no such image.
    loader.request(missing);
    EXPECT_EQ(loader.phase(missing), Phase::loading);
    EXPECT_EQ(load(loader, missing), Phase::failed);
}

TEST_F(TranslationScreenshotLoaderTest, GoingAwayWhileFetchingAbandonsTheFetch) {
    auto loader = std::make_unique<TranslationScreenshotLoader>(options());
    loader->request(server->url(QStringLiteral("/image.png")));
    // The loader is destroyed before any events have run, so its fetch is still open. The events
    // processed afterwards must not reach the destroyed object; the test has no expectation beyond
    // getting through them.
    loader.reset();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

} // namespace
} // namespace kestrune

#include "base/settings_store.h"
#include "dialogs/user_dialogs.h"
#include "updates/testing/manifest_server.h"
#include "updates/update_model.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace kestrune {
namespace {

// Stands in for the browser: records every link the application asks the desktop to open.
class OpenedLinks : public QObject {
    Q_OBJECT

public:
    OpenedLinks() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~OpenedLinks() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    QList<QUrl> links;

public slots:
    void open(const QUrl& url) { links.append(url); }
};

class UpdateModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<testing::ManifestServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        if (!testing::localhostResolves())
            GTEST_SKIP() << "\"localhost\" does not resolve on this machine (no /etc/hosts)";
        ASSERT_TRUE(server->isRunning()) << server->error().toStdString();
    }

    std::unique_ptr<UpdateModel> model(const QString& pathAndQuery, QString version = QStringLiteral("1.0"),
                                       QString build = QStringLiteral("1")) {
        UpdateModel::Options options;
        options.defaults = defaults;
        options.dialogs = &dialogs;
        options.manifestLocation = pathAndQuery.isEmpty() ? QString() : server->url(pathAndQuery).toString();
        options.version = std::move(version);
        options.build = std::move(build);
        options.checker.ssl = server->sslConfiguration();
        options.checker.transferTimeout = patientTransfer;
        return std::make_unique<UpdateModel>(std::move(options));
    }

    static void waitForEnd(UpdateModel& updates) {
        // However long that takes; ctest's time-out ends a check that hangs.
        while (updates.isCheckRunning())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }

    // The checker's transfer time-out where the server answers (or stalls until cancelled): one no
    // busy machine reaches.
    static constexpr std::chrono::hours patientTransfer{24};
    static std::unique_ptr<testing::ManifestServer> server;
    std::shared_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    UserDialogs dialogs;
};

std::unique_ptr<testing::ManifestServer> UpdateModelTest::server;

TEST_F(UpdateModelTest, TwoQuickRequestsStartOneCheck) {
    auto updates = model(QStringLiteral("/manifest?version=1.4.2&build=57"));
    QSignalSpy changes(updates.get(), &UpdateModel::updateCheckStateChanged);
    updates->checkForUpdates(false);
    updates->checkForUpdates(false);
    EXPECT_EQ(updates->updateCheckState(), UpdateCheckState::checking());
    EXPECT_EQ(changes.count(), 1);
    waitForEnd(*updates);
    EXPECT_EQ(updates->updateCheckState().kind, UpdateCheckState::Kind::available);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(updates->lastUpdateCheckAt().has_value());
    // A manual check never offers.
    EXPECT_TRUE(dialogs.askedAlerts().isEmpty());
}

TEST_F(UpdateModelTest, TheOfferIsShownOncePerReleaseAndAgainOnceItsKeyIsGone) {
    auto updates = model(QStringLiteral("/manifest?version=1.4.2&build=57"));
    dialogs.setNextAnswer(UserDialogs::Answer::choosing(1)); // Close
    updates->checkForUpdates(true);
    waitForEnd(*updates);
    ASSERT_EQ(dialogs.askedAlerts().size(), 1);
    const UserDialogs::Alert& alert = dialogs.askedAlerts().front();
    EXPECT_EQ(alert.message, QStringLiteral("Version 1.4.2 is available"));
    EXPECT_EQ(alert.informativeText,
              QStringLiteral("Download size: 1.5 MB. The file opens in your browser."));
    EXPECT_EQ(alert.buttons, QStringList({QStringLiteral("Download…"), QStringLiteral("Close")}));
    // An offer is news, not a warning.
    EXPECT_EQ(alert.style, UserDialogs::Style::information);
    EXPECT_EQ(defaults->value(QStringLiteral("lastOfferedUpdate")).toString(), QStringLiteral("1.4.2-57"));

    updates->checkForUpdates(true);
    waitForEnd(*updates);
    EXPECT_EQ(dialogs.askedAlerts().size(), 1);

    defaults->remove(QStringLiteral("lastOfferedUpdate"));
    updates->checkForUpdates(true);
    waitForEnd(*updates);
    EXPECT_EQ(dialogs.askedAlerts().size(), 2);

    // A new build of the same version is a new release.
    auto rebuilt = model(QStringLiteral("/manifest?version=1.4.2&build=58"));
    rebuilt->checkForUpdates(true);
    waitForEnd(*rebuilt);
    EXPECT_EQ(dialogs.askedAlerts().size(), 3);
}

TEST_F(UpdateModelTest, ACheckAskedForShowsItsOutcomeWhateverWasOfferedBefore) {
    struct Row {
        const char* what;
        QString location;
        QString message;
        UserDialogs::Style style;
    };
    // Only a check that could not be made shows the warning sign.
    const std::vector<Row> rows = {
        {"current", server->url(QStringLiteral("/manifest?version=1.0&build=1")).toString(),
         QStringLiteral("You’re up to date"), UserDialogs::Style::information},
        {"ahead of the feed", server->url(QStringLiteral("/manifest?version=0.9&build=1")).toString(),
         QStringLiteral("This build is newer than the published release"), UserDialogs::Style::information},
        {"offered before", server->url(QStringLiteral("/manifest?version=1.4.2&build=57")).toString(),
         QStringLiteral("Version 1.4.2 is available"), UserDialogs::Style::information},
        {"failed", server->url(QStringLiteral("/status/500")).toString(),
         QStringLiteral("Could not check for updates"), UserDialogs::Style::warning},
        {"unconfigured", QStringLiteral("https://exa mple.org/%zz"),
         QStringLiteral("Update service not configured"), UserDialogs::Style::warning},
    };
    defaults->setValue(QStringLiteral("lastOfferedUpdate"), QStringLiteral("1.4.2-57"));
    for (const Row& row : rows) {
        UpdateModel::Options options;
        options.defaults = defaults;
        options.dialogs = &dialogs;
        options.manifestLocation = row.location;
        options.version = QStringLiteral("1.0");
        options.build = QStringLiteral("1");
        options.checker.ssl = server->sslConfiguration();
        options.checker.transferTimeout = patientTransfer;
        UpdateModel updates(options);
        const qsizetype asked = dialogs.askedAlerts().size();
        updates.checkForUpdatesAndShowOutcome();
        waitForEnd(updates);
        ASSERT_EQ(dialogs.askedAlerts().size(), asked + 1) << row.what;
        EXPECT_EQ(dialogs.askedAlerts().back().message, row.message) << row.what;
        EXPECT_EQ(dialogs.askedAlerts().back().style, row.style) << row.what;
    }
}

TEST_F(UpdateModelTest, AnOutcomeAskedForDuringAnOfferingCheckIsShownOnce) {
    auto updates = model(QStringLiteral("/manifest?version=1.4.2&build=57"));
    updates->checkForUpdates(true);
    updates->checkForUpdatesAndShowOutcome();
    waitForEnd(*updates);
    // The offer itself was the outcome.
    ASSERT_EQ(dialogs.askedAlerts().size(), 1);

    // Offered before: the start-up check is silent, the request is answered when it ends.
    updates->checkForUpdates(true);
    updates->checkForUpdatesAndShowOutcome();
    waitForEnd(*updates);
    ASSERT_EQ(dialogs.askedAlerts().size(), 2);
    EXPECT_EQ(dialogs.askedAlerts().back().message, QStringLiteral("Version 1.4.2 is available"));
}

TEST_F(UpdateModelTest, ABuildWithoutABuildNumberIsUpToDateAtTheFeedsVersion) {
    // The README's own build: version 0.1.0, no build number, the feed publishing 0.1.0 build 12.
    auto updates =
        model(QStringLiteral("/manifest?version=0.1.0&build=12"), QStringLiteral("0.1.0"), QString());
    updates->checkForUpdates(true);
    updates->checkForUpdatesAndShowOutcome();
    waitForEnd(*updates);
    EXPECT_EQ(updates->updateCheckState().kind, UpdateCheckState::Kind::upToDate);
    ASSERT_EQ(dialogs.askedAlerts().size(), 1);
    EXPECT_EQ(dialogs.askedAlerts().front().message, QStringLiteral("You’re up to date"));
}

TEST_F(UpdateModelTest, EveryInstallationKindOpensTheDownloadLinkInTheBrowser) {
    for (const char* query : {"", "&installation=download", "&installation=sparkle"}) {
        OpenedLinks browser;
        defaults->remove(QStringLiteral("lastOfferedUpdate"));
        auto updates = model(QStringLiteral("/manifest?version=2.0&build=3") + QString::fromLatin1(query));
        dialogs.setNextAnswer(UserDialogs::Answer::choosing(0)); // Download…
        updates->checkForUpdates(true);
        waitForEnd(*updates);
        EXPECT_EQ(browser.links, QList<QUrl>({server->url(QStringLiteral("/Kestrune.tar.gz"))})) << query;
        EXPECT_EQ(dialogs.askedAlerts().back().buttons.front(), QStringLiteral("Download…")) << query;
    }
}

TEST_F(UpdateModelTest, InstallingDoesNothingUnlessAReleaseIsAvailable) {
    OpenedLinks browser;
    auto updates = model(QStringLiteral("/manifest?version=1.0&build=1"));
    updates->installAvailableUpdate();
    updates->checkForUpdates(false);
    waitForEnd(*updates);
    EXPECT_EQ(updates->updateCheckState().kind, UpdateCheckState::Kind::upToDate);
    EXPECT_EQ(updates->updateCheckState().text, QStringLiteral("1.0"));
    updates->installAvailableUpdate();
    EXPECT_TRUE(browser.links.isEmpty());
}

TEST_F(UpdateModelTest, FailuresBecomeTheFailedStateWithTheirText) {
    struct Row {
        const char* what;
        QString location;
        QString version;
        QString expected;
    };
    const std::vector<Row> rows = {
        {"plain HTTP", QStringLiteral("http://localhost:1/latest.json"), QStringLiteral("1.0"),
         QStringLiteral("The update link is not from the configured release host.")},
        {"not found", server->url(QStringLiteral("/status/404")).toString(), QStringLiteral("1.0"),
         QStringLiteral("The update service returned an invalid response.")},
        {"pre-release version", server->url(QStringLiteral("/manifest")).toString(),
         QStringLiteral("1.2-beta"),
         QStringLiteral("This build's version cannot be compared with the release feed.")},
        {"development version", server->url(QStringLiteral("/manifest")).toString(),
         QStringLiteral("development"),
         QStringLiteral("This build's version cannot be compared with the release feed.")},
    };
    for (const Row& row : rows) {
        UpdateModel::Options options;
        options.defaults = defaults;
        options.manifestLocation = row.location;
        options.version = row.version;
        options.checker.ssl = server->sslConfiguration();
        options.checker.transferTimeout = patientTransfer;
        UpdateModel updates(options);
        updates.checkForUpdates(true);
        waitForEnd(updates);
        EXPECT_EQ(updates.updateCheckState(), UpdateCheckState::failed(row.expected)) << row.what;
        EXPECT_TRUE(updates.lastUpdateCheckAt().has_value()) << row.what;
    }
}

// A server nobody answers at: the failure reads in the interface language, in our words, never
// as Qt's English "Connection refused".
TEST_F(UpdateModelTest, AnUnreachableServerIsDescribedInTheInterfaceLanguage) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const std::shared_ptr<SettingsStore> interface = SettingsStore::inMemory();
    setInterfaceSettingsStore(interface);
    const std::pair<const char*, QString> languages[] = {
        {"en",
         QStringLiteral(
             "Kestrune could not reach the update server. Check the network connection, then try again.")},
        {"ru", QStringLiteral("Kestrune не удалось связаться с сервером обновлений. Проверьте подключение к "
                              "сети и повторите попытку.")},
    };
    for (const auto& [language, expected] : languages) {
        interface->setValue(QStringLiteral("language"), QString::fromLatin1(language));
        UpdateModel::Options options;
        options.defaults = defaults;
        options.manifestLocation = QStringLiteral("https://127.0.0.1:%1/latest.json").arg(port);
        options.version = QStringLiteral("1.0");
        options.checker.ssl = server->sslConfiguration();
        UpdateModel updates(options);
        updates.checkForUpdates(false);
        waitForEnd(updates);
        EXPECT_EQ(updates.updateCheckState(), UpdateCheckState::failed(expected)) << language;
    }
    setInterfaceSettingsStore(nullptr);
}

TEST_F(UpdateModelTest, CancellingARunningCheckFailsIt) {
    auto updates = model(QStringLiteral("/stall"));
    updates->checkForUpdates(true);
    QTimer::singleShot(100, updates.get(), [&updates] { updates->cancelUpdateCheck(); });
    waitForEnd(*updates);
    EXPECT_EQ(updates->updateCheckState(),
              UpdateCheckState::failed(QStringLiteral("The operation was cancelled.")));
    EXPECT_FALSE(updates->isCheckRunning());
}

TEST(UpdateModel, TheManifestLocationComesFromTheBuildOrItsDefault) {
    struct Row {
        QString configured;
        QString fallback;
        std::optional<QUrl> expected;
    };
    const QUrl builtIn(QStringLiteral("https://updates.example.org/latest.json"));
    const std::vector<Row> rows = {
        {QString(), builtIn.toString(), builtIn},
        {QStringLiteral("https://mirror.example.org/feed.json"), builtIn.toString(),
         QUrl(QStringLiteral("https://mirror.example.org/feed.json"))},
        {QStringLiteral("https://exa mple.org/%zz"), builtIn.toString(), std::nullopt},
        {QString(), QString(), std::nullopt},
    };
    for (const Row& row : rows) {
        UpdateModel::Options options;
        options.manifestLocation = row.configured;
        options.defaultManifestLocation = row.fallback;
        UpdateModel updates(options);
        EXPECT_EQ(updates.configuredUpdateManifestURL(), row.expected) << row.configured.toStdString();
        if (!row.expected) {
            updates.checkForUpdates(true);
            EXPECT_EQ(updates.updateCheckState(), UpdateCheckState::unconfigured());
            EXPECT_FALSE(updates.isCheckRunning());
            EXPECT_FALSE(updates.lastUpdateCheckAt().has_value());
        }
    }
}

TEST(UpdateModel, DescribesTheRunningBuild) {
    struct Row {
        QString version;
        QString build;
        QString expectedVersion;
        std::optional<qint64> expectedBuild;
        QString channel;
    };
    const QString beta = QStringLiteral("Update channel: Beta");
    const QString stable = QStringLiteral("Update channel: Stable");
    const std::vector<Row> rows = {
        {QStringLiteral("0.9.3"), QStringLiteral("57"), QStringLiteral("0.9.3"), 57, beta},
        {QStringLiteral("1.0"), QStringLiteral("+12"), QStringLiteral("1.0"), 12, stable},
        {QStringLiteral("2.1"), QStringLiteral("1.2"), QStringLiteral("2.1"), std::nullopt, stable},
        {QStringLiteral("1.2-beta"), QStringLiteral(" 3"), QStringLiteral("1.2-beta"), std::nullopt, beta},
        {QString(), QString(), QStringLiteral("0"), std::nullopt, beta},
    };
    for (const Row& row : rows) {
        UpdateModel::Options options;
        options.version = row.version;
        options.build = row.build;
        options.releaseNotes = {QStringLiteral("Faster listings."), QStringLiteral("Fewer surprises.")};
        const UpdateModel updates(options);
        EXPECT_EQ(updates.currentVersion(), row.expectedVersion);
        EXPECT_EQ(updates.currentBuild(), row.expectedBuild) << row.build.toStdString();
        EXPECT_EQ(updates.updateChannelDescription(), row.channel) << row.version.toStdString();
        EXPECT_EQ(updates.currentReleaseNotes(), options.releaseNotes);
    }
}

} // namespace
} // namespace kestrune

#include "update_model_test.moc"

// Serves a folder with a real portal and lets headless chromium (driven by playwright-core) use
// the page the way a phone would: upload two files through the page's control, see them listed,
// download one and compare its bytes. Run by ctest under its own label.
//
// Exit codes: 0 passed, 1 failed (a missing browser or driver is a failure), 77 skipped on request
// (KESTRUNE_SKIP_BROWSER_TESTS=1).
#include "wifi/wifi_portal.h"
#include "wifi/wifi_test_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "browser check failed: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariable("KESTRUNE_SKIP_BROWSER_TESTS") == QStringLiteral("1")) {
        std::printf("browser check skipped: KESTRUNE_SKIP_BROWSER_TESTS=1\n");
        return 77;
    }
    QString chromium = qEnvironmentVariable("KESTRUNE_CHROMIUM");
    if (chromium.isEmpty())
        chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty() || !QFileInfo(chromium).isExecutable())
        return fail(QStringLiteral(
            "chromium is not installed (Debian package \"chromium\"; scripts/setup installs it)"));
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        return fail(QStringLiteral("node is not installed (scripts/setup installs it)"));
    const QString scripts = QStringLiteral(KESTRUNE_BROWSER_TESTS_DIR);
    if (!QFileInfo::exists(scripts + QStringLiteral("/node_modules/playwright-core/package.json")))
        return fail(QStringLiteral("playwright-core is not installed in %1 (scripts/setup installs it)")
                        .arg(scripts));

    QTemporaryDir folder;
    if (!folder.isValid())
        return fail(QStringLiteral("no temporary folder"));
    kestrune::wifi::WiFiPortal::Options options;
    options.hostAddress = [] { return QStringLiteral("127.0.0.1"); };
    kestrune::wifi::WiFiPortal portal(folder.path(), options);
    portal.start();
    if (!kestrune::wifi::testing::waitUntil(
            [&] { return portal.state() == kestrune::wifi::WiFiPortal::State::ready(); }))
        return fail(QStringLiteral("the portal did not become ready"));

    // The portal serves from its own thread, so the browser may be waited for here. Without a
    // bound of its own: beside other work chromium takes many times as long as alone, and ctest's
    // time-out ends a browser that really hangs (the script says which step it was in).
    QProcess browser;
    browser.setProcessChannelMode(QProcess::ForwardedChannels);
    browser.setWorkingDirectory(scripts);
    browser.start(node, {scripts + QStringLiteral("/portal_page.mjs"), portal.address(), chromium});
    if (!browser.waitForFinished(-1))
        return fail(QStringLiteral("the browser did not run: %1").arg(browser.errorString()));
    portal.stop();
    if (browser.exitStatus() != QProcess::NormalExit || browser.exitCode() != 0)
        return fail(QStringLiteral("the page did not work in the browser"));

    // What the page sent arrived under its own names.
    const QDir shared(folder.path());
    const QStringList arrived = shared.entryList(QDir::Files | QDir::Hidden);
    const QStringList expected = {QStringLiteral("Grüße aus Zürich – 写真 😀.bin"),
                                  QStringLiteral("report.txt")};
    if (arrived != expected)
        return fail(QStringLiteral("the folder holds %1").arg(arrived.join(QStringLiteral(", "))));
    if (QFileInfo(shared.filePath(expected.at(1))).size() != 17 * 200 ||
        QFileInfo(shared.filePath(expected.at(0))).size() != 70000)
        return fail(QStringLiteral("an uploaded file has the wrong size"));
    std::printf("browser check passed\n");
    return 0;
}

#include "testing/local_test_files.h"
#include "wifi/wifi_portal_page.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune::wifi {
namespace {

using WiFiPortalPage::escapeName;
using WiFiPortalPage::escapeText;
using WiFiPortalPage::fileRow;
using WiFiPortalPage::render;

QString identity(const QString& english) {
    return english;
}

TEST(WiFiPortalPage, RowsEscapeNamesAndEncodeLinks) {
    const QLocale english(QLocale::English);
    EXPECT_EQ(
        fileRow({"Tom & Jerry <1>.mp4", 1500000}, english),
        QStringLiteral("<li><a href=\"file/Tom%20&%20Jerry%20%3C1%3E.mp4\">Tom &amp; Jerry &lt;1&gt;.mp4</a>"
                       "<small>1.5 MB</small></li>"));
    EXPECT_EQ(
        fileRow({"say \"hi\".txt", 0}, english),
        QStringLiteral(
            "<li><a href=\"file/say%20%22hi%22.txt\">say &quot;hi&quot;.txt</a><small>0 bytes</small></li>"));
    // Sizes below a kilobyte take the language's form of the word.
    EXPECT_TRUE(fileRow({"a.txt", 1}, english).endsWith(QStringLiteral("<small>1 byte</small></li>")));
    EXPECT_TRUE(fileRow({"a.txt", 110}, QLocale(QStringLiteral("ru")))
                    .endsWith(QStringLiteral("<small>110 байт</small></li>")));
    EXPECT_TRUE(fileRow({"a.txt", 3}, QLocale(QStringLiteral("ru")))
                    .endsWith(QStringLiteral("<small>3 байта</small></li>")));
    EXPECT_EQ(escapeText(QStringLiteral("\"a\" & <b>")), QStringLiteral("\"a\" &amp; &lt;b&gt;"));
    EXPECT_EQ(escapeName(QStringLiteral("&lt;")), QStringLiteral("&amp;lt;"));
}

TEST(WiFiPortalPage, TheTemplateShipsEveryPlaceholderAndTheUploadScript) {
    const std::optional<QString> page = render(QStringLiteral("<li>row</li>"), identity);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->contains(QStringLiteral("{{")));
    EXPECT_TRUE(page->contains(QStringLiteral("<li>row</li>")));
    EXPECT_TRUE(page->contains(QStringLiteral("Transfer files on this local network. Keep Kestrune open.")));
    EXPECT_TRUE(page->contains(QStringLiteral("Choose files")));
    EXPECT_TRUE(page->contains(QStringLiteral("\"x-filename\"")));
    // The script's own texts come filled in too.
    EXPECT_TRUE(page->contains(
        QStringLiteral("data-refused-name=\"This computer cannot save a file under that name.\"")));
    // Nothing is fetched from elsewhere: the page works on a network without internet.
    EXPECT_FALSE(page->contains(QStringLiteral("http://")));
    EXPECT_FALSE(page->contains(QStringLiteral("https://")));
}

TEST(WiFiPortalPage, FillsTextsEscapedAndRowsLast) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.html"));
    kestrune::testing::writeFile(path, "{{intro}}|{{select}}|{{choose}}|{{heading}}|{{rows}}|{{choose}}");
    const auto localize = [](const QString& english) { return QStringLiteral("<%1>").arg(english.left(6)); };
    EXPECT_EQ(
        render(QStringLiteral("<li>{{intro}}</li>"), localize, path),
        QStringLiteral(
            "&lt;Transf&gt;|&lt;Select&gt;|&lt;Choose&gt;|&lt;Files &gt;|<li>{{intro}}</li>|&lt;Choose&gt;"));
    EXPECT_EQ(render(QString(), identity, path),
              QStringLiteral(
                  "Transfer files on this local network. Keep Kestrune open.|Select files to send to this "
                  "computer|Choose files|Files from this computer|<li><small>No files yet</small></li>|"
                  "Choose files"));
}

TEST(WiFiPortalPage, AMissingOrBrokenTemplateGivesNothing) {
    QTemporaryDir dir;
    EXPECT_EQ(render(QString(), identity, dir.filePath(QStringLiteral("missing.html"))), std::nullopt);
    const QString broken = dir.filePath(QStringLiteral("broken.html"));
    kestrune::testing::writeFile(broken, "{{rows}}\xff");
    EXPECT_EQ(render(QString(), identity, broken), std::nullopt);
}

} // namespace
} // namespace kestrune::wifi

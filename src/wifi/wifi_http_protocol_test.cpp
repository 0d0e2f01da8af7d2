/*
 * Pins down the request parsing, name rules and reply formatting by calling the functions
 * directly, with no socket or folder involved. Rules with many edge cases are tables of input and
 * expected result, and a failing row prints its input so that it can be found. Replies are
 * compared as whole byte strings, so a change in header order or spacing fails as well.
 */
#include "wifi/wifi_http_protocol.h"

#include <gtest/gtest.h>

namespace kestrune::wifi {
namespace {

// The rows separate an empty result from a refusal: "" decodes to an empty string, while a cut-off
// escape gives nothing. "%252e" shows that decoding runs once, since a second pass would make it
// ".". "%C3%28" has two valid escapes, but 28 cannot continue the character that C3 begins.
TEST(WiFiHttpProtocol, PercentDecodingAcceptsOnlyWellFormedUtf8) {
    const struct {
        QByteArray encoded;
        std::optional<QString> decoded;
    } cases[] = {
        {"a%20b", QStringLiteral("a b")},
        {"a+b", QStringLiteral("a+b")},
        {"%C3%A4%c3%a4", QStringLiteral("ää")},
        {"%2e%2E", QStringLiteral("..")},
        {"%252e", QStringLiteral("%2e")},
        {"", QString()},
        {"%", std::nullopt},
        {"a%4", std::nullopt},
        {"%g0", std::nullopt},
        {"%C3", std::nullopt},
        {"%C3%28", std::nullopt},
        {"%FF", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percentDecode(c.encoded), c.decoded) << c.encoded.toStdString();
}

// "a/.." is emptied because the dot check sees the last component, not the whole input. "..." is
// an ordinary name to this function; isReachableName is what refuses it, for its leading dot.
TEST(WiFiHttpProtocol, SafeFileNameKeepsOnlyTheLastComponent) {
    const struct {
        QString decoded;
        QString safe;
    } cases[] = {
        {QStringLiteral("a/b.txt"), QStringLiteral("b.txt")},
        {QStringLiteral("../b.txt"), QStringLiteral("b.txt")},
        {QStringLiteral("photos/"), QStringLiteral("photos")},
        {QStringLiteral("///"), QStringLiteral("-")},
        {QStringLiteral("a:b"), QStringLiteral("a-b")},
        {QStringLiteral("  spaced name \n"), QStringLiteral("spaced name")},
        {QStringLiteral(".."), QString()},
        {QStringLiteral("a/.."), QString()},
        {QStringLiteral(" . "), QString()},
        {QStringLiteral("..."), QStringLiteral("...")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safeFileName(c.decoded), c.safe) << c.decoded.toStdString();
}

TEST(WiFiHttpProtocol, HiddenEmptyAndControlNamesAreRefused) {
    EXPECT_TRUE(isReachableName(QStringLiteral("a.txt")));
    EXPECT_TRUE(isReachableName(QStringLiteral("-")));
    EXPECT_FALSE(isReachableName(QString()));
    EXPECT_FALSE(isReachableName(QStringLiteral(".env")));
    EXPECT_FALSE(isReachableName(QStringLiteral("...")));
    // The first four are control characters, the last two format characters, so both categories
    // are covered. The failure message prints the number because the characters themselves are
    // invisible.
    for (const char16_t c : {u'\0', u'\t', u'\x7f', u'\x85', u'\x200e', u'\xfeff'})
        EXPECT_TRUE(holdsControlCharacters(QStringLiteral("a") + QChar(c) + QStringLiteral("b"))) << int(c);
    // The space, the umlaut and the emoji, which is two UTF-16 units, must not be mistaken for
    // control characters.
    EXPECT_FALSE(holdsControlCharacters(QStringLiteral("Mein Foto ä 😀.jpg")));
}

// The two 19-digit rows sit on either side of the qint64 limit. "5 " is refused because trimming
// belongs to parseRequestHead, and this function takes no blanks.
TEST(WiFiHttpProtocol, ContentLengthIsADecimalNumberThatIsNotNegative) {
    const struct {
        QString text;
        std::optional<qint64> length;
    } cases[] = {
        {QStringLiteral("5"), 5},
        {QStringLiteral("+5"), 5},
        {QStringLiteral("0"), 0},
        {QStringLiteral("-0"), 0},
        {QStringLiteral("007"), 7},
        {QStringLiteral("9223372036854775807"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("9223372036854775808"), std::nullopt},
        {QStringLiteral("-1"), std::nullopt},
        {QStringLiteral("5x"), std::nullopt},
        {QStringLiteral("5 "), std::nullopt},
        {QStringLiteral("0x10"), std::nullopt},
        {QStringLiteral("+"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseContentLength(c.text), c.length) << c.text.toStdString();
}

TEST(WiFiHttpProtocol, RequestHeadSplitsFieldsAndFindsHeadersInAnyCase) {
    // Doubled spaces in the request line, tabs around a value, a repeated header and a line
    // without a colon are all packed into one head.
    const std::optional<RequestHead> head = parseRequestHead(
        "PUT  /t/upload   HTTP/1.1\r\nX-Filename:\t a b \t\r\nContent-Length: 1\r\ncontent-length: 2\r\n"
        "Name With Space : v\r\nno colon here");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->method, "PUT");
    EXPECT_EQ(head->path, "/t/upload");
    EXPECT_EQ(head->headers.value(QStringLiteral("x-filename")), QStringLiteral("a b"));
    // The later "content-length: 2" replaces the earlier 1, since both names are equal once
    // lower-cased.
    EXPECT_EQ(head->headers.value(QStringLiteral("content-length")), QStringLiteral("2"));
    EXPECT_TRUE(head->headers.contains(QStringLiteral("name with space ")));
    // Four lines have a colon and two of them share a name, which leaves three entries; the line
    // without a colon adds none.
    EXPECT_EQ(head->headers.size(), 3);

    // Two fields are enough, so a request line without a version is accepted.
    EXPECT_TRUE(parseRequestHead("GET /t/"));
    EXPECT_FALSE(parseRequestHead("GET"));
    EXPECT_FALSE(parseRequestHead("   "));
    // One broken byte in a header value rejects the whole head, although the request line is fine.
    EXPECT_FALSE(parseRequestHead("GET /t/ HTTP/1.1\r\nX: \xc3"));
}

TEST(WiFiHttpProtocol, RoutesCompareMethodAndPathExactly) {
    const QByteArray p = "/abc/";
    EXPECT_EQ(routeRequest("GET", p, p).kind, RouteKind::page);
    // A query string is not split off but stays part of the path, so it breaks the exact match.
    EXPECT_EQ(routeRequest("GET", p + "?x", p).kind, RouteKind::notFound);
    const Route download = routeRequest("GET", p + "file/a%20b", p);
    EXPECT_EQ(download.kind, RouteKind::download);
    // The name stays encoded here; decoding it is a separate step.
    EXPECT_EQ(download.encodedName, "a%20b");
    EXPECT_EQ(routeRequest("GET", p + "file", p).kind, RouteKind::notFound);
    EXPECT_EQ(routeRequest("PUT", p + "upload", p).kind, RouteKind::upload);
    EXPECT_EQ(routeRequest("PUT", p + "upload/", p).kind, RouteKind::notFound);
    EXPECT_EQ(routeRequest("POST", p + "upload", p).kind, RouteKind::notFound);
    EXPECT_EQ(routeRequest("get", p, p).kind, RouteKind::notFound);
    EXPECT_EQ(routeRequest("HEAD", p, p).kind, RouteKind::notFound);
}

TEST(WiFiHttpProtocol, ReplyBytesAreExact) {
    // The length 9 counts the bytes of "Not found".
    EXPECT_EQ(replyBytes("404 Not Found", textPlain, "Not found"),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
              "Connection: close\r\n\r\nNot found");
    // "ä" is the two bytes C3 A4 in UTF-8 and so takes two escapes. The length 12 is the file's
    // size and has nothing to do with the name.
    EXPECT_EQ(downloadHead(12, QStringLiteral("Mein Foto ä.jpg").toUtf8()),
              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 12\r\n"
              "Content-Disposition: attachment; filename*=UTF-8''Mein%20Foto%20%C3%A4.jpg\r\nConnection: "
              "close\r\n\r\n");
}

TEST(WiFiHttpProtocol, PathEncodingKeepsWhatAPathAllows) {
    EXPECT_EQ(encodePathName("Tom & Jerry <1>.mp4"), "Tom%20&%20Jerry%20%3C1%3E.mp4");
    // Left as they are, "#", "?" and "%" would start a fragment, a query or an escape when the
    // name is used in a URL.
    EXPECT_EQ(encodePathName("a\"b#c?d%e"), "a%22b%23c%3Fd%25e");
    EXPECT_EQ(encodePathName("-._~!$&'()*+,;=:@/"), "-._~!$&'()*+,;=:@/");
    // A name that is no UTF-8 gets a stand-in that names nothing in the folder.
    const QByteArray standIn = encodePathName("\xff\xfe");
    // 36 characters are the 32 hexadecimal digits and 4 hyphens of a UUID without braces.
    EXPECT_EQ(standIn.size(), 36);
    // Each call draws a new UUID, so the same bytes do not give the same text twice.
    EXPECT_NE(standIn, encodePathName("\xff\xfe"));
}

} // namespace
} // namespace kestrune::wifi

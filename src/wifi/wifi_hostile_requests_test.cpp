/*
 * Runs a table of raw HTTP requests against a running WiFiPortal and checks both the answer and
 * the state of the disk. A row holds the bytes to send, the expected status and body, and the one
 * file it may leave behind. For a row the fixture builds a fresh folder, the test starts a portal
 * on it, swaps the placeholders for the live token, and sends the bytes over a socket. A snapshot
 * taken before the request, plus the permitted new file, must equal the one taken after it, so an
 * unexpected side effect fails the row even when the reply is right.
 */
#include "testing/local_test_files.h"
#include "wifi/wifi_portal.h"
#include "wifi/wifi_test_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::wifi {
namespace {

using testing::exchange;
using testing::portOf;
using testing::waitUntil;

// Everything a request could touch: each entry of the shared folder (kind, bytes or link target,
// mode) and the file beside it, outside the folder.
QMap<QString, QByteArray> snapshot(const QString& root) {
    // Keyed by name, so two snapshots compare equal regardless of the order in which the folder
    // was listed.
    QMap<QString, QByteArray> entries;
    for (const QString& name : kestrune::testing::folderEntries(root + QStringLiteral("/share"))) {
        const QString path = root + QStringLiteral("/share/") + name;
        // lstat describes a link itself; stat would follow it, and a link swapped for a copy of
        // its target would go unnoticed.
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        // The mode is written in octal with its file type bits, so a regular file with permissions
        // 0600 and the bytes "hello" becomes "100600 hello". The expected entry for an upload is
        // built by hand in the same format, so the two must change together.
        QByteArray description = QByteArray::number(info.st_mode, 8) + ' ';
        // Folders and FIFOs match neither branch and are described by mode alone. Reading a FIFO
        // here would block, as nobody writes to it.
        if (S_ISLNK(info.st_mode))
            description += QFile::symLinkTarget(path).toUtf8();
        else if (S_ISREG(info.st_mode))
            description += kestrune::testing::fileContents(path);
        entries.insert(name, description);
    }
    // A folder entry cannot contain a slash, so this key never collides with a file of the share,
    // not even with an uploaded "outside.txt".
    entries.insert(QStringLiteral("../outside.txt"),
                   kestrune::testing::fileContents(root + QStringLiteral("/outside.txt")));
    return entries;
}

// One row of the table. The rows are filled by position, so a new field belongs at the end, with a
// default; put anywhere else it would shift the values of the rows below.
struct HostileRequest {
    const char* what;
    // "{p}" stands for "/<token>/", "{t}" for the token.
    QByteArray request = {};
    // The text after "HTTP/1.1 ", such as "404 Not Found".
    QByteArray status = {}; // empty: the connection closes without a reply
    QByteArray body = {};
    // A file the request may create in the folder (name and bytes); none: nothing changes.
    const char* createdName = nullptr;
    // Read only when createdName is set. An empty value with a name set means that an empty file
    // is expected.
    QByteArray createdBytes = {};
    // False compares the whole body; true looks for the text anywhere in it, which suits the HTML
    // page.
    bool bodyContains = false;
    // Ends the sending side once the request is out. With an empty status it also tells a peer
    // that hangs up early from one that stays connected and silent, and so picks the header
    // deadline.
    bool endSending = false;
    // Makes the portal see only 10 MiB of free space.
    bool lowSpace = false;
};

// GoogleTest finds this through the namespace of HostileRequest and uses it to print the
// parameter; without it a failure would show the raw bytes of the struct.
void PrintTo(const HostileRequest& row, std::ostream* out) {
    *out << row.what;
}

// Each header passed in must bring its own line end, because the "\r\n" added here is the blank
// line that closes the block. The content length is not derived from the body, which lets a row
// announce 10 bytes and send the 5 of "hello".
QByteArray put(const QByteArray& headers, const QByteArray& body = "hello") {
    return "PUT {p}upload HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n" + body;
}

// The path goes in as it stands, without any encoding, so rows can send malformed escapes such as
// "%zz" or "a%4".
QByteArray get(const QByteArray& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// Status texts without the protocol version, which the test puts in front before comparing.
const QByteArray notFound = "404 Not Found";
const QByteArray badRequest = "400 Bad Request";
const QByteArray ok = "200 OK";
const QByteArray created = "201 Created";

// Built on first use and kept for the whole run. The position of a row becomes part of its test
// name, so inserting one renumbers those after it.
const QList<HostileRequest>& hostileRequests() {
    // Two groups of numbers are exact limits. The header rows subtract 56 from the padding: 22
    // bytes of fixed text ("GET ", " HTTP/1.1\r\n", "X-Pad: ") and 34 for the expanded "{p}",
    // which is a token of 32 characters between two slashes. A token of another length would move
    // both rows off the limit. The oversized upload announces 21474836481 bytes, which is 20 *
    // 1024^3 + 1, one byte too many.
    static const QList<HostileRequest> rows = {
        // Leaving the folder, in every encoding: only the last component counts, inside the folder.
        {"encoded dot-dot slash", get("{p}file/..%2Foutside.txt"), notFound, "File not found"},
        {"lower-case encoded dot-dot", get("{p}file/%2e%2e"), notFound, "File not found"},
        {"upper-case encoded dot-dot slash", get("{p}file/%2E%2E%2Foutside.txt"), notFound, "File not found"},
        {"deep encoded climb", get("{p}file/%2e%2e%2f%2e%2e%2fetc%2fpasswd"), notFound, "File not found"},
        {"double-encoded dot-dot", get("{p}file/%252e%252e%252foutside.txt"), notFound, "File not found"},
        {"plain dot-dot after file/", get("{p}file/../outside.txt"), notFound, "File not found"},
        {"dot-dot before file/", get("/{t}/../{t}/file/a.txt"), notFound, "Not found"},
        {"climb that lands on a shared file", get("{p}file/..%2Fsecret.txt"), ok, "top secret"},
        {"folder then file", get("{p}file/photos%2F..%2Fa.txt"), ok, "hello"},
        // Control and format characters, and names that are no UTF-8.
        {"NUL alone", get("{p}file/%00"), badRequest, "Invalid filename"},
        {"NUL cutting the name", get("{p}file/a.txt%00.jpg"), badRequest, "Invalid filename"},
        {"line feed", get("{p}file/a%0A.txt"), badRequest, "Invalid filename"},
        {"trailing line feed", get("{p}file/a.txt%0A"), badRequest, "Invalid filename"},
        {"delete character", get("{p}file/a%7F.txt"), badRequest, "Invalid filename"},
        {"right-to-left override", get("{p}file/%E2%80%AEtxt.exe"), badRequest, "Invalid filename"},
        {"zero-width joiner", get("{p}file/a%E2%80%8D.txt"), badRequest, "Invalid filename"},
        {"broken UTF-8", get("{p}file/%C3%28"), badRequest, "Invalid filename"},
        {"percent without hex", get("{p}file/%zz"), badRequest, "Invalid filename"},
        {"percent cut short", get("{p}file/a%4"), badRequest, "Invalid filename"},
        // Hidden names, links, special files and folders.
        {"dot-file", get("{p}file/.env"), notFound, "File not found"},
        {"encoded dot-file", get("{p}file/%2Eenv"), notFound, "File not found"},
        {"dot-file through a folder", get("{p}file/photos%2F..%2F.env"), notFound, "File not found"},
        {"upload temporary name", get("{p}file/.0.kestrune-upload"), notFound, "File not found"},
        {"empty name", get("{p}file/"), notFound, "File not found"},
        {"only slashes", get("{p}file/%2F%2F"), notFound, "File not found"},
        {"folder", get("{p}file/photos"), notFound, "File not found"},
        {"link inside the folder", get("{p}file/inside-link"), notFound, "File not found"},
        {"link leading outside", get("{p}file/outside-link"), notFound, "File not found"},
        {"FIFO answered at once", get("{p}file/pipe"), notFound, "File not found"},
        {"missing file", get("{p}file/nope.txt"), notFound, "File not found"},
        // "/" and ":" stand for "-".
        {"colon in a name", get("{p}file/a%3Ab.txt"), ok, "dash"},
        {"slash in a name", get("{p}file/x%2Fa-b.txt"), ok, "dash"},
        {"plain download", get("{p}file/a.txt"), ok, "hello"},
        {"query after a name", get("{p}file/a.txt?x=1"), notFound, "File not found"},
        // The prefix, methods and the request line.
        {"page", get("{p}"), ok, "href=\"file/a.txt\"", nullptr, {}, true},
        {"token without the last slash", get("/{t}"), notFound, "Not found"},
        {"token in upper case", get("/{T}/"), notFound, "Not found"},
        {"root", get("/"), notFound, "Not found"},
        {"page with a query", get("{p}?x=1"), notFound, "Not found"},
        {"absolute form", get("http://x{p}"), notFound, "Not found"},
        {"HEAD", "HEAD {p} HTTP/1.1\r\n\r\n", notFound, "Not found"},
        {"POST", "POST {p} HTTP/1.1\r\nContent-Length: 0\r\n\r\n", notFound, "Not found"},
        {"lower-case get", "get {p} HTTP/1.1\r\n\r\n", notFound, "Not found"},
        {"DELETE of a file", "DELETE {p}file/a.txt HTTP/1.1\r\n\r\n", notFound, "Not found"},
        {"OPTIONS star", "OPTIONS * HTTP/1.1\r\n\r\n", notFound, "Not found"},
        {"no version", "GET {p}\r\n\r\n", ok, "<ul", nullptr, {}, true},
        {"spaces around the request line", "  GET   {p}   HTTP/1.1  \r\n\r\n", ok, "<ul", nullptr, {}, true},
        {"method alone", "GET\r\n\r\n", badRequest, "Invalid request"},
        {"empty request line", "\r\n\r\n", badRequest, "Invalid request"},
        {"header block not UTF-8", "GET {p} HTTP/1.1\r\nX: \xff\xfe\r\n\r\n", badRequest, "Invalid request"},
        {"peer ends before the blank line", "GET {p} HTTP/1.1\r\n", {}, {}, nullptr, {}, false, true},
        {"65,536 header bytes keep reading",
         "GET {p} HTTP/1.1\r\nX-Pad: " + QByteArray(65536 - 56, 'a') + "\r\n\r\n",
         ok,
         "<ul",
         nullptr,
         {},
         true},
        {"65,537 header bytes", "GET {p} HTTP/1.1\r\nX-Pad: " + QByteArray(65537 - 56, 'a'),
         "431 Request Header Fields Too Large", "Headers too large"},
        {"slow headers", "GET {p} HTTP/1.1\r\nHost: x\r\n", {}, {}},
        // Upload headers.
        {"upload", put("x-filename: new.txt\r\ncontent-length: 5\r\n"), created, "Uploaded", "new.txt",
         "hello"},
        {"length with plus", put("x-filename: new.txt\r\ncontent-length: +5\r\n"), created, "Uploaded",
         "new.txt", "hello"},
        {"length with a trailing space", put("x-filename: new.txt\r\ncontent-length: 5 \r\n"), created,
         "Uploaded", "new.txt", "hello"},
        {"length with a letter", put("x-filename: new.txt\r\ncontent-length: 5x\r\n"), badRequest,
         "Missing upload headers"},
        {"negative length", put("x-filename: new.txt\r\ncontent-length: -1\r\n"), badRequest,
         "Missing upload headers"},
        {"empty length", put("x-filename: new.txt\r\ncontent-length:\r\n"), badRequest,
         "Missing upload headers"},
        {"length beyond 64 bits", put("x-filename: new.txt\r\ncontent-length: 99999999999999999999\r\n"),
         badRequest, "Missing upload headers"},
        {"length over 20 GiB", put("x-filename: new.txt\r\ncontent-length: 21474836481\r\n"),
         "413 Content Too Large", "Upload is too large"},
        {"repeated length, the last counts",
         put("x-filename: new.txt\r\ncontent-length: 9\r\ncontent-length: 5\r\n"), created, "Uploaded",
         "new.txt", "hello"},
        {"chunked", put("x-filename: new.txt\r\ntransfer-encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"),
         badRequest, "Missing upload headers"},
        {"missing name", put("content-length: 5\r\n"), badRequest, "Missing upload headers"},
        {"undecodable name", put("x-filename: %zz\r\ncontent-length: 5\r\n"), badRequest,
         "Missing upload headers"},
        {"space before the colon", put("x-filename : new.txt\r\ncontent-length: 5\r\n"), badRequest,
         "Missing upload headers"},
        {"header names in any case", put("X-Filename: new.txt\r\nContent-Length: 5\r\n"), created, "Uploaded",
         "new.txt", "hello"},
        // Upload names.
        {"planting a dot-file", put("x-filename: .profile\r\ncontent-length: 5\r\n"), badRequest,
         "Invalid filename"},
        {"planting an encoded dot-file", put("x-filename: %2Eprofile\r\ncontent-length: 5\r\n"), badRequest,
         "Invalid filename"},
        {"planting a dot-file by climbing", put("x-filename: ..%2F.profile\r\ncontent-length: 5\r\n"),
         badRequest, "Invalid filename"},
        {"NUL in an upload name", put("x-filename: evil%00.txt\r\ncontent-length: 5\r\n"), badRequest,
         "Invalid filename"},
        {"carriage return in an upload name", put("x-filename: a%0Db.txt\r\ncontent-length: 5\r\n"),
         badRequest, "Invalid filename"},
        {"empty upload name", put("x-filename:\r\ncontent-length: 5\r\n"), badRequest, "Invalid filename"},
        {"dot-dot upload name", put("x-filename: ..\r\ncontent-length: 5\r\n"), badRequest,
         "Invalid filename"},
        {"climbing upload lands inside", put("x-filename: ..%2F..%2Foutside.txt\r\ncontent-length: 5\r\n"),
         created, "Uploaded", "outside.txt", "hello"},
        {"colon upload next to its dash twin", put("x-filename: a%3Ab.txt\r\ncontent-length: 5\r\n"), created,
         "Uploaded", "a-b 2.txt", "hello"},
        {"existing name is never replaced", put("x-filename: a.txt\r\ncontent-length: 5\r\n", "HELLO"),
         created, "Uploaded", "a 2.txt", "HELLO"},
        {"name of a link is never followed", put("x-filename: inside-link\r\ncontent-length: 5\r\n"), created,
         "Uploaded", "inside-link 2", "hello"},
        {"name of a FIFO is never opened", put("x-filename: pipe\r\ncontent-length: 5\r\n"), created,
         "Uploaded", "pipe 2", "hello"},
        // Upload bodies.
        {"empty upload", put("x-filename: empty.txt\r\ncontent-length: 0\r\n", ""), created, "Uploaded",
         "empty.txt", ""},
        {"extra bytes are never written", put("x-filename: new.txt\r\ncontent-length: 5\r\n", "helloEXTRA"),
         created, "Uploaded", "new.txt", "hello"},
        {"early end",
         put("x-filename: new.txt\r\ncontent-length: 10\r\n"),
         badRequest,
         "Upload ended early",
         nullptr,
         {},
         false,
         true},
        {"whole body, then the end of sending", put("x-filename: new.txt\r\ncontent-length: 5\r\n"), created,
         "Uploaded", "new.txt", "hello", false, true},
        {"not enough space",
         put("x-filename: new.txt\r\ncontent-length: 5\r\n"),
         "507 Insufficient Storage",
         "Not enough free space",
         nullptr,
         {},
         false,
         false,
         true},
        {"upload to another path",
         "PUT {p}upload/ HTTP/1.1\r\ncontent-length: 5\r\nx-filename: n\r\n\r\nhello", notFound, "Not found"},
        {"PUT over a file", "PUT {p}file/a.txt HTTP/1.1\r\ncontent-length: 5\r\n\r\nHELLO", notFound,
         "Not found"},
    };
    return rows;
}

// GoogleTest creates a new fixture object for each row, so a file uploaded by one row is never
// seen by another.
class HostileRequestTest : public ::testing::TestWithParam<HostileRequest> {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so no request runs against a
    // half-built folder.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path();
        // Nothing here creates "share" or "photos"; writeFile has to make missing parent folders.
        const QString share = root_ + QStringLiteral("/share");
        using kestrune::testing::writeFile;
        writeFile(share + QStringLiteral("/a.txt"), "hello");
        // Lies inside the share on purpose: "..%2Fsecret.txt" must be cut down to its last
        // component and served from here.
        writeFile(share + QStringLiteral("/secret.txt"), "top secret");
        // The target of "a%3Ab.txt", whose colon turns into a dash, and of "x%2Fa-b.txt", whose
        // folder part is dropped. It also occupies the name when "a:b.txt" is uploaded, which is
        // why that row expects "a-b 2.txt".
        writeFile(share + QStringLiteral("/a-b.txt"), "dash");
        writeFile(share + QStringLiteral("/.env"), "TOKEN=1");
        // Looks like the leftover of an unfinished upload, which must not be downloadable under
        // its temporary name.
        writeFile(share + QStringLiteral("/.0.kestrune-upload"), "partial");
        writeFile(share + QStringLiteral("/photos/inner.txt"), "inner");
        // The bait beside the share. Its bytes differ from those in the share, so a reply carrying
        // "outside" could only come from an escape.
        writeFile(root_ + QStringLiteral("/outside.txt"), "outside");
        // Both links lead to files that exist and can be read. A 404 for them therefore shows that
        // the link itself was refused, not that its target was missing.
        ASSERT_TRUE(QFile::link(QStringLiteral("a.txt"), share + QStringLiteral("/inside-link")));
        ASSERT_TRUE(
            QFile::link(root_ + QStringLiteral("/outside.txt"), share + QStringLiteral("/outside-link")));
        // Opening a FIFO for reading normally blocks until a writer appears. No writer ever comes
        // here, so a portal that opened it that way would hang instead of answering.
        ASSERT_EQ(::mkfifo(QFile::encodeName(share + QStringLiteral("/pipe")).constData(), 0600), 0);
    }

    // Deletes the tree when the fixture goes away. The portal is local to the test body and is
    // gone by then.
    QTemporaryDir dir_;
    // Parent of both the share and outside.txt, so even a climb out of the share by one level
    // stays in the temporary folder.
    QString root_;
};

TEST_P(HostileRequestTest, AnswersAndLeavesTheFolderAsExpected) {
    const HostileRequest& row = GetParam();
    WiFiPortal::Options options;
    // Only a peer that stays without finishing its headers waits for the deadline; for every other
    // row it is one no busy machine reaches, or the portal could drop a whole request it had not
    // read yet.
    const bool staysSilent = row.status.isEmpty() && !row.endSending;
    // Of the rows without a status, "slow headers" gets 300 ms and must be dropped by the timer.
    // "peer ends before the blank line" gets 24 hours, so there only the hang-up can close the
    // connection.
    options.headerTimeout = staysSilent ? std::chrono::milliseconds(300) : std::chrono::hours(24);
    // Keeps this deadline out of play as well, so an upload that stops half-way is answered
    // because the peer ended, not because time ran out.
    options.inactivityTimeout = std::chrono::hours(24);
    // Fixes the address to loopback, so the test does not depend on the network interfaces of the
    // machine.
    options.hostAddress = [] { return QStringLiteral("127.0.0.1"); };
    // The row uploads 5 bytes and still expects 507, so the portal has to hold back a reserve and
    // not merely check that the body fits into these 10 MiB.
    if (row.lowSpace)
        options.availableBytes = [](int) -> std::optional<qint64> { return 10 * 1024 * 1024; };
    WiFiPortal portal(root_ + QStringLiteral("/share"), options);
    portal.start();
    // The port and the token are read from the portal further down, so the test first waits until
    // it reports that it is ready.
    ASSERT_TRUE(waitUntil([&] { return portal.state() == WiFiPortal::State::ready(); }));

    // Taken after the start, so anything the portal does to the folder while starting is not
    // blamed on the request.
    QMap<QString, QByteArray> expected = snapshot(root_);
    // "100600 " is the snapshot's form of a regular file with mode 0600, so this also checks that
    // uploads are readable by their owner alone. A name that already exists would be overwritten
    // in the map, so rows name the numbered copy, such as "a 2.txt".
    if (row.createdName)
        expected.insert(QString::fromUtf8(row.createdName), "100600 " + row.createdBytes);

    // Works on a copy, since the row is shared and const. The token exists only once a portal
    // runs, which is why the table holds placeholders.
    QByteArray request = row.request;
    request.replace("{p}", '/' + portal.token().toLatin1() + '/');
    request.replace("{t}", portal.token().toLatin1());
    // Used by the row that checks that the token is compared with regard to case.
    request.replace("{T}", portal.token().toUpper().toLatin1());
    const testing::RawReply reply = exchange(portOf(portal.address()), request, row.endSending);

    if (row.status.isEmpty()) {
        // Not even a status line may arrive; an error reply would fail here.
        EXPECT_EQ(reply.bytes, QByteArray());
    } else {
        // The version is expected even when the request line carried none, as in the "no version"
        // row.
        EXPECT_EQ(reply.statusLine(), "HTTP/1.1 " + row.status);
        if (row.bodyContains)
            EXPECT_TRUE(reply.body().contains(row.body)) << reply.body().left(300).toStdString();
        else
            EXPECT_EQ(reply.body(), row.body);
        // Catches a body cut short or followed by stray bytes, which a mere search for a text in
        // the page would miss.
        EXPECT_EQ(reply.header("content-length"), QByteArray::number(reply.body().size()));
    }
    // The portal thread may still be tidying up after the peer saw the end.
    waitUntil([&] { return snapshot(root_) == expected; });
    // The result of the wait is ignored because this comparison decides; on a timeout it also
    // prints how the two maps differ.
    EXPECT_EQ(snapshot(root_), expected);
    portal.stop();
}

// Runs the test body once for each row of the table.
INSTANTIATE_TEST_SUITE_P(Portal, HostileRequestTest, ::testing::ValuesIn(hostileRequests()),
                         [](const ::testing::TestParamInfo<HostileRequest>& info) {
                             // GoogleTest accepts only ASCII letters, digits and underscores in a
                             // name and requires it to be unique. The index provides the
                             // uniqueness: row 9, "NUL alone", becomes "09_NUL_alone".
                             QString name = QString::fromUtf8(info.param.what);
                             for (QChar& c : name) {
                                 // Letters beyond ASCII would pass this test, so the descriptions
                                 // in the table have to stay ASCII.
                                 if (!c.isLetterOrNumber())
                                     c = u'_';
                             }
                             return QString::number(info.index).rightJustified(2, u'0').toStdString() + '_' +
                                    name.toStdString();
                         });

} // namespace
} // namespace kestrune::wifi

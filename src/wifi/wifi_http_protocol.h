#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

// The portal's HTTP/1.1 as plain functions: request heads, routes, names and reply bytes. Nothing
// here touches a socket or the disk, so every rule can be tested on its own.
namespace kestrune::wifi {

// Uploads above this many bytes (20 GiB) are refused before anything is reserved.
inline constexpr qint64 maximumUploadLength = 21474836480;
// A header block must end within this many bytes (a blank line found in the read that crosses the
// limit still counts).
inline constexpr qsizetype maximumHeaderBytes = 65536;
// Reads and writes of file bodies move at most this much at a time.
inline constexpr qint64 pieceBytes = 1048576;

struct RequestHead {
    QByteArray method;
    QByteArray path;
    // Lower-cased names (not trimmed); the last of repeated names wins.
    QHash<QString, QString> headers;
};

// The head of a request (the bytes before the blank line). Nothing when it is not UTF-8 or its
// request line has fewer than two fields.
std::optional<RequestHead> parseRequestHead(const QByteArray& block);

enum class RouteKind { page, download, upload, notFound };
struct Route {
    RouteKind kind = RouteKind::notFound;
    // The still-encoded name after "file/" of a download.
    QByteArray encodedName;
};
// Methods and paths compare exactly; the path must already begin with the prefix.
Route routeRequest(const QByteArray& method, const QByteArray& path, const QByteArray& prefix);

// Percent-decoding as UTF-8 ("+" stays "+"). Nothing when a "%" lacks two hexadecimal digits or the
// bytes are not UTF-8.
std::optional<QString> percentDecode(const QByteArray& encoded);

// The last path component with "/" and ":" made "-", trimmed; "." and ".." become empty.
QString safeFileName(const QString& decoded);
// Whether a decoded name holds a control or format character (NUL included): such a name could
// reach the file system as another name than the one checked.
bool holdsControlCharacters(const QString& decoded);
// Whether a name after safeFileName may be read or written: not empty and not hidden. Hidden names
// are refused so that a peer can neither read ".env" nor plant ".profile" (and never meets an
// upload's temporary file).
bool isReachableName(const QString& safeName);

// "+5", "5" (after trimming) are 5; "5x", "-1", "", overflow: nothing.
std::optional<qint64> parseContentLength(const QString& value);

// The name's UTF-8 bytes with the characters RFC 3986 allows in a path kept and every other byte
// written "%XX". Bytes that are no UTF-8 file name cannot be encoded: a random UUID text stands in.
QByteArray encodePathName(const QByteArray& utf8Name);

inline const QByteArray textPlain = QByteArrayLiteral("text/plain; charset=utf-8");
inline const QByteArray textHtml = QByteArrayLiteral("text/html; charset=utf-8");

// Every reply except a download: status line, three headers, the body.
QByteArray replyBytes(const QByteArray& status, const QByteArray& contentType, const QByteArray& body);
// The head of a download of `size` bytes offered under the (UTF-8) name.
QByteArray downloadHead(qint64 size, const QByteArray& utf8Name);

} // namespace kestrune::wifi

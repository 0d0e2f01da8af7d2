/*
 * Turns the bytes of a request into checked values, and reply values back into bytes, keeping no
 * state between calls. parseRequestHead yields the method and path that routeRequest sorts, and a
 * download route carries a name still in percent form for percentDecode. The name rules build on
 * each other: safeFileName expects decoded text, and isReachableName expects what safeFileName
 * returned. Malformed input ends in an empty optional, not in a repaired value.
 */
#include "wifi/wifi_http_protocol.h"

#include <QStringDecoder>
#include <QUuid>
#include <limits>

namespace kestrune::wifi {

namespace {

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call, so a lone C3 byte is refused.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QString trimSpacesAndTabs(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin).toString();
}

} // namespace

std::optional<RequestHead> parseRequestHead(const QByteArray& block) {
    const std::optional<QString> text = strictUtf8(block);
    if (!text)
        return std::nullopt;
    const QStringList lines = text->split(QStringLiteral("\r\n"));
    // Runs of spaces count as one separator, and a line of spaces alone leaves no fields. A third
    // field, the version, is not looked at.
    const QStringList fields = lines.first().split(u' ', Qt::SkipEmptyParts);
    if (fields.size() < 2)
        return std::nullopt;
    RequestHead head;
    head.method = fields.at(0).toUtf8();
    head.path = fields.at(1).toUtf8();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        // Only the first colon separates, so "Host: a:80" keeps "a:80" as its value.
        head.headers.insert(line.left(colon).toLower(), trimSpacesAndTabs(QStringView(line).mid(colon + 1)));
    }
    return head;
}

Route routeRequest(const QByteArray& method, const QByteArray& path, const QByteArray& prefix) {
    if (method == "GET" && path == prefix)
        return {RouteKind::page, {}};
    const QByteArray filePrefix = prefix + "file/";
    // "file/" with nothing after it is still a download, with an empty name that isReachableName
    // refuses later.
    if (method == "GET" && path.startsWith(filePrefix))
        return {RouteKind::download, path.mid(filePrefix.size())};
    if (method == "PUT" && path == prefix + "upload")
        return {RouteKind::upload, {}};
    return {};
}

std::optional<QString> percentDecode(const QByteArray& encoded) {
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            bytes.append(encoded[i]);
            continue;
        }
        // Both digits must lie inside the input: in "a%4" the "%" is at 1 and the size is 3, so 1
        // + 2 >= 3 refuses it before any read past the end.
        if (i + 2 >= encoded.size())
            return std::nullopt;
        const int high = hexValue(encoded[i + 1]);
        const int low = hexValue(encoded[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    // UTF-8 is checked only once all bytes are gathered, because one character may span several
    // escapes: "%C3%A4" is a single "ä".
    return strictUtf8(bytes);
}

QString safeFileName(const QString& decoded) {
    QString name = decoded;
    // One slash is left standing, so "///" shrinks to "/" and ends as "-" instead of an empty
    // name.
    while (name.size() > 1 && name.endsWith(u'/'))
        name.chop(1);
    if (name != QStringLiteral("/"))
        name = name.mid(name.lastIndexOf(u'/') + 1);
    name.replace(u'/', u'-').replace(u':', u'-');
    // Trimming has to come before the dot check, or " .. " would pass it and turn into ".."
    // afterwards.
    name = name.trimmed();
    if (name == QStringLiteral(".") || name == QStringLiteral(".."))
        return {};
    return name;
}

bool holdsControlCharacters(const QString& decoded) {
    for (const QChar c : decoded) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

bool isReachableName(const QString& safeName) {
    return !safeName.isEmpty() && !safeName.startsWith(u'.');
}

std::optional<qint64> parseContentLength(const QString& value) {
    QStringView digits(value);
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    qint64 result = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Tests for overflow before multiplying. With 922337203685477580 read so far, a final 7
        // still fits, while for 8 the bound drops to 922337203685477579 and the number is refused.
        if (result > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        result = result * 10 + digit;
    }
    // "-0" is a valid number that is not negative.
    if (negative && result != 0)
        return std::nullopt;
    return result;
}

QByteArray encodePathName(const QByteArray& utf8Name) {
    if (!strictUtf8(utf8Name))
        return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8();
    // Letters, digits and "-._~" are kept by Qt anyway; this list adds the others. "%" is not in
    // it and becomes "%25".
    return utf8Name.toPercentEncoding(QByteArrayLiteral("!$&'()*+,;=:@/"));
}

QByteArray replyBytes(const QByteArray& status, const QByteArray& contentType, const QByteArray& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The client counts the body by this length, so exactly `size` bytes have to follow the head.
QByteArray downloadHead(qint64 size, const QByteArray& utf8Name) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           QByteArray::number(size) + "\r\nContent-Disposition: attachment; filename*=UTF-8''" +
           encodePathName(utf8Name) + "\r\nConnection: close\r\n\r\n";
}

} // namespace kestrune::wifi

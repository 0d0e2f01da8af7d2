/*
 * Reads and writes library snapshots as JSON, and builds one from a CSV listing. JSON values are
 * read together with their coding path, so that an error can name the field, and numbers written
 * as decimals are parsed digit by digit instead of through floating point. CSV text is first split
 * into rows, which are then filtered into entries. Bad JSON throws, while an unusable listing
 * gives an empty optional.
 */
#include "library/game_library_records.h"

#include "base/json_coding.h"
#include "library/game_title_id.h"

#include <QSet>
#include <QStringDecoder>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QTimeZone>
#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace kestrune {

namespace {

// Identical strings skip the costly normalisation. Otherwise both sides are composed, so "é" as
// one code point equals "e" followed by U+0301.
bool sameText(const QString& a, const QString& b) {
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Two absent values are equal, but an absent value differs from an empty text.
bool sameText(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (!a || !b)
        return !a && !b;
    return sameText(*a, *b);
}

// A number written with a fraction or an exponent ("3.0", "1e3") that is still whole, non-negative
// and within 64 bits; none otherwise.
std::optional<quint64> wholeDecimal(const std::string& text) {
    // Keeps the digits and a decimal exponent apart, so no precision is lost. "12.50e1" collects
    // "1250" with exponent -2 + 1 = -1; dropping the trailing zero leaves "125" with exponent 0,
    // which is 125.
    std::string digits;
    qint64 exponent = 0;
    std::size_t at = 0;
    if (at < text.size() && text[at] == '-') {
        ++at;
        // "-0.0" is zero; any other negative value is refused below.
        for (std::size_t rest = at; rest < text.size() && text[rest] != 'e' && text[rest] != 'E'; ++rest)
            if (text[rest] >= '1' && text[rest] <= '9')
                return std::nullopt;
    }
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        digits += text[at];
    if (at < text.size() && text[at] == '.') {
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            digits += text[at];
            --exponent;
        }
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool negative = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            negative = text[at++] == '-';
        qint64 written = 0;
        // The cap keeps a long run of exponent digits from overflowing the signed integer.
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
            written = std::min<qint64>(written * 10 + (text[at] - '0'), 1'000'000);
        exponent += negative ? -written : written;
    }
    // Trailing zeros only scale the value; leading zeros do nothing.
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    digits.erase(0, digits.find_first_not_of('0'));
    if (digits.empty())
        return quint64(0);
    // With trailing zeros gone, a negative exponent means a real fraction, as in "3.5". The
    // largest 64-bit value has 20 digits, so longer results are refused here, which also bounds
    // the scaling loop below.
    if (exponent < 0 || qint64(digits.size()) + exponent > 20)
        return std::nullopt;
    quint64 value = 0;
    for (char digit : digits) {
        // Tested before multiplying, because unsigned arithmetic wraps silently. After
        // 1844674407370955161 a digit 5 still fits and gives the 64-bit maximum, while a 6 is
        // refused.
        if (value > (std::numeric_limits<quint64>::max() - quint64(digit - '0')) / 10)
            return std::nullopt;
        value = value * 10 + quint64(digit - '0');
    }
    for (qint64 step = 0; step < exponent; ++step) {
        if (value > std::numeric_limits<quint64>::max() / 10)
            return std::nullopt;
        value *= 10;
    }
    return value;
}

// A value that is neither an unsigned integer nor a whole decimal in range reaches the throw,
// which carries the path of the field.
quint64 readUnsigned(const Json& value, const QString& codingPath) {
    if (value.is_number_unsigned())
        return value.get<Json::number_unsigned_t>();
    if (json::isDecimal(value))
        if (const std::optional<quint64> whole = wholeDecimal(json::decimalText(value)))
            return *whole;
    throw JSONDecodingError::typeMismatch(codingPath, QStringLiteral("an unsigned 64-bit integer"));
}

// Only a missing value gives none; one that is present but unusable still throws through
// readUnsigned.
std::optional<quint64> optionalUnsigned(const json::ObjectReader& reader, const char* key) {
    const Json* value = reader.optional(key);
    if (!value)
        return std::nullopt;
    return readUnsigned(*value, reader.pathOf(key));
}

// Tries the decimal form first, so 1.0 counts as schema 1. A value that is no decimal, or is
// fractional or beyond the signed range, goes on to the reader's own int64 conversion.
qint64 readSchema(const json::ObjectReader& reader) {
    const Json& value = reader.required("schema");
    if (json::isDecimal(value)) {
        const std::optional<quint64> whole = wholeDecimal(json::decimalText(value));
        if (whole && *whole <= quint64(std::numeric_limits<qint64>::max()))
            return qint64(*whole);
    }
    return reader.int64("schema");
}

GameLibraryEntry decodeEntry(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    GameLibraryEntry entry;
    entry.titleId = reader.string("titleId");
    entry.name = reader.string("name");
    entry.author = reader.optionalString("author");
    entry.version = reader.optionalString("version");
    entry.lastUpdatedAt = optionalUnsigned(reader, "lastUpdatedAt");
    entry.playtimeNanoseconds = optionalUnsigned(reader, "playtimeNanoseconds");
    entry.launchCount = optionalUnsigned(reader, "launchCount");
    entry.lastPlayedAt = optionalUnsigned(reader, "lastPlayedAt");
    entry.icon = reader.optionalString("icon");
    return entry;
}

Json encodeEntry(const GameLibraryEntry& entry) {
    Json object = Json::object();
    object["titleId"] = json::string(entry.titleId);
    object["name"] = json::string(entry.name);
    // Absent values write no key at all, so they do not turn into an empty text or a zero when the
    // file is read again.
    const auto text = [&object](const char* key, const std::optional<QString>& value) {
        if (value)
            object[key] = json::string(*value);
    };
    const auto number = [&object](const char* key, const std::optional<quint64>& value) {
        if (value)
            object[key] = Json::number_unsigned_t(*value);
    };
    text("author", entry.author);
    text("version", entry.version);
    number("lastUpdatedAt", entry.lastUpdatedAt);
    number("playtimeNanoseconds", entry.playtimeNanoseconds);
    number("launchCount", entry.launchCount);
    number("lastPlayedAt", entry.lastPlayedAt);
    text("icon", entry.icon);
    return object;
}

// Callers pass the first scalar of a grapheme, so "\r\n" is recognised by its 0x0D.
bool isLineBreak(char32_t scalar) {
    switch (scalar) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Rows of fields, walked by user-perceived character so that "\r\n" is one line break. Quotes
// toggle quoting wherever they stand; a doubled quote inside quotes is one quote. Rows whose
// fields are all empty are dropped; fields are not trimmed here.
QList<QStringList> csvRows(const QString& text) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    // Closes the field in progress, then keeps the row only if some field has text: ",," is
    // dropped, while "a,," stays as three fields.
    const auto endRow = [&] {
        row.append(field);
        field.clear();
        for (const QString& value : std::as_const(row)) {
            if (!value.isEmpty()) {
                rows.append(row);
                break;
            }
        }
        row.clear();
    };
    // The character that starts at `from` (and the position after it), the finder left behind it.
    const auto characterAt = [&](qsizetype from) {
        // toNextBoundary returns -1 when no boundary follows. Taking the rest of the text then
        // guarantees that the main loop moves forward.
        graphemes.setPosition(from);
        qsizetype to = graphemes.toNextBoundary();
        if (to <= from)
            to = text.size();
        return std::pair{QStringView(text).mid(from, to - from), to};
    };
    qsizetype start = 0;
    while (start < text.size()) {
        auto [character, next] = characterAt(start);
        const char32_t first = character.size() > 1 && QChar::isHighSurrogate(character[0].unicode())
                                   ? QChar::surrogateToUcs4(character[0], character[1])
                                   : character[0].unicode();
        if (character == u"\"") {
            // Peeks at the next character and, for a doubled quote, moves past both, so "a""b" in
            // quotes reads as a"b. The peek moves the finder, which is harmless because
            // characterAt sets the position on every call.
            if (quoted && next < text.size() && characterAt(next).first == u"\"") {
                field += u'"';
                next = characterAt(next).second;
            } else {
                quoted = !quoted;
            }
        } else if (!quoted && character == u",") {
            row.append(field);
            field.clear();
        } else if (!quoted && isLineBreak(first)) {
            endRow();
        } else {
            field += character;
        }
        start = next;
    }
    // Closes a last row that has no line break after it. After a final line break both are empty,
    // so no extra row is tried.
    if (!field.isEmpty() || !row.isEmpty())
        endRow();
    return rows;
}

} // namespace

std::optional<QDateTime> GameLibraryEntry::lastPlayedDate() const {
    // Values up to the signed maximum cast exactly; seconds that fit the integer but not a
    // QDateTime are left to the validity check.
    if (!lastPlayedAt || *lastPlayedAt == 0 || *lastPlayedAt > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    const QDateTime date = QDateTime::fromSecsSinceEpoch(qint64(*lastPlayedAt), Qt::UTC);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<quint64> GameLibraryEntry::playtimeSeconds() const {
    if (!playtimeNanoseconds)
        return std::nullopt;
    // Less than a second of play gives 0, not none: 1'999'999'999 nanoseconds is 1 second.
    return *playtimeNanoseconds / 1'000'000'000;
}

bool operator==(const GameLibraryEntry& a, const GameLibraryEntry& b) {
    // The numbers come first so that entries differing in them never reach the text comparison,
    // which may have to normalise.
    return a.lastUpdatedAt == b.lastUpdatedAt && a.playtimeNanoseconds == b.playtimeNanoseconds &&
           a.launchCount == b.launchCount && a.lastPlayedAt == b.lastPlayedAt &&
           sameText(a.titleId, b.titleId) && sameText(a.name, b.name) && sameText(a.author, b.author) &&
           sameText(a.version, b.version) && sameText(a.icon, b.icon);
}

GameLibrarySnapshot GameLibrarySnapshot::decode(const QByteArray& bytes) {
    const Json document = json::parse(bytes);
    const json::ObjectReader reader(document, QString());
    GameLibrarySnapshot snapshot;
    snapshot.schema = readSchema(reader);
    snapshot.generatedAt = readUnsigned(reader.required("generatedAt"), reader.pathOf("generatedAt"));
    const Json& games = reader.required("games");
    if (!games.is_array())
        throw JSONDecodingError::typeMismatch(reader.pathOf("games"), QStringLiteral("an array"));
    snapshot.games.reserve(qsizetype(games.size()));
    // The index goes into the coding path, so an error in the third entry points to games[2].
    for (std::size_t at = 0; at < games.size(); ++at)
        snapshot.games.append(decodeEntry(games[at], QStringLiteral("games[%1]").arg(at)));
    // Checked after everything else is decoded, so a file of another schema that also lacks a
    // required key reports the key, not the schema.
    if (snapshot.schema != 1)
        throw JSONDecodingError::dataCorrupted(QString(),
                                               QStringLiteral("Unsupported Kestrune library schema"));
    return snapshot;
}

QByteArray GameLibrarySnapshot::encode() const {
    Json document = Json::object();
    document["schema"] = Json::number_integer_t(schema);
    // Stored as the unsigned JSON number type, so a value above the signed 64-bit maximum does not
    // turn negative.
    document["generatedAt"] = Json::number_unsigned_t(generatedAt);
    Json entries = Json::array();
    for (const GameLibraryEntry& entry : games)
        entries.push_back(encodeEntry(entry));
    document["games"] = std::move(entries);
    return json::serialize(document);
}

std::optional<GameLibrarySnapshot>
GameLibrarySnapshot::decodeDBIInstalledApplicationsCSV(const QByteArray& bytes,
                                                       const std::optional<QDateTime>& now) {
    // Stateless makes a sequence cut off at the end an error instead of a wait for more bytes. The
    // decoder converts lazily, so the result must become a QString before hasError is asked.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;

    GameLibrarySnapshot snapshot;
    QSet<QString> accepted;
    for (const QStringList& row : csvRows(text)) {
        // The first three fields are read as title id, version and name; further ones are ignored.
        if (row.size() < 3)
            continue;
        // A byte order mark would otherwise stick to the first id and fail the check. Upper-casing
        // comes before the prefix test, so "0x0100000000000001" and "0X0100000000000001" both
        // become "0100000000000001".
        QString titleId = QString(row[0]).remove(QChar(0xFEFF)).trimmed().toUpper();
        if (titleId.startsWith(QStringLiteral("0X")))
            titleId.remove(0, 2);
        const QString version = row[1].trimmed();
        const QString name = row[2].trimmed();
        const bool upperHex = GameTitleID::isTitleID(titleId) && titleId == titleId.toUpper();
        if (!upperHex || name.isEmpty() || accepted.contains(titleId))
            continue;
        // Only an accepted row claims its id, so a row skipped for an empty name leaves the id
        // free for a later one.
        accepted.insert(titleId);
        GameLibraryEntry entry;
        entry.titleId = titleId;
        entry.name = name;
        if (!version.isEmpty())
            entry.version = version;
        snapshot.games.append(std::move(entry));
    }
    if (snapshot.games.isEmpty())
        return std::nullopt;
    snapshot.schema = 1;
    // A time before 1970 gives negative seconds, which would wrap to a huge unsigned number, so it
    // is raised to 0.
    const qint64 seconds = (now ? *now : QDateTime::currentDateTimeUtc()).toSecsSinceEpoch();
    snapshot.generatedAt = quint64(std::max<qint64>(seconds, 0));
    return snapshot;
}

} // namespace kestrune

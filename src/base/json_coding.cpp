/*
 * Reads and writes JSON without passing fractional numbers through a double, and turns document
 * values into typed ones. parse() drives a SAX builder that stores each fractional number as its
 * source text in a tagged binary value; serialize() puts that text back unchanged, and the date
 * functions compute from it in integer arithmetic. ObjectReader looks up a member, checks its type
 * and hands it to the free read functions, extending a dotted coding path as it goes. Failures
 * while reading are thrown as JSONDecodingError carrying that path, so a caller gets either a
 * checked value or an exception.
 */
#include "base/json_coding.h"

#include "base/localization.h"

#include <QTimeZone>
#include <charconv>
#include <chrono>
#include <cmath>
#include <vector>

namespace kestrune {

// The meaning of text depends on the case: the finished message for dataCorrupted, the expected
// type for typeMismatch, and empty for the two cases of a missing key or value.
JSONDecodingError::JSONDecodingError(Case errorCase, QString codingPath, QString text)
    : case_(errorCase)
    , codingPath_(std::move(codingPath))
    , text_(std::move(text)) {}

JSONDecodingError JSONDecodingError::dataCorrupted(QString codingPath, QString englishText) {
    return JSONDecodingError(Case::dataCorrupted, std::move(codingPath), std::move(englishText));
}

JSONDecodingError JSONDecodingError::keyNotFound(QString codingPath) {
    return JSONDecodingError(Case::keyNotFound, std::move(codingPath), {});
}

JSONDecodingError JSONDecodingError::valueNotFound(QString codingPath) {
    return JSONDecodingError(Case::valueNotFound, std::move(codingPath), {});
}

JSONDecodingError JSONDecodingError::typeMismatch(QString codingPath, QString expectedType) {
    return JSONDecodingError(Case::typeMismatch, std::move(codingPath), std::move(expectedType));
}

// An absent key and a null value share one code; corrupt data and a wrong type share the other.
long JSONDecodingError::errorCode() const {
    // NSCoderReadCorruptError and NSCoderValueNotFoundError.
    return case_ == Case::keyNotFound || case_ == Case::valueNotFound ? 4865 : 4864;
}

QString JSONDecodingError::englishDescription() const {
    return describe(false);
}

QString JSONDecodingError::errorDescription() const {
    return describe(true);
}

// Both public descriptions come through here, so they differ only in whether the template is
// looked up for translation. A dataCorrupted message is returned as it is, without the coding
// path.
QString JSONDecodingError::describe(bool localise) const {
    // The templates hold curly quotes, which are not Latin-1, so the untranslated branch has to
    // decode them as UTF-8.
    auto text = [localise](const char* english) {
        return localise ? localized(english) : QString::fromUtf8(english);
    };
    // The texts of dataCorrupted and the expected types are technical, like a coder's debug
    // description, and stay in English.
    switch (case_) {
    case Case::dataCorrupted:
        return text_;
    case Case::keyNotFound:
        return text(QT_TRID_NOOP("No value for the key “%1”.")).arg(codingPath_);
    case Case::valueNotFound:
        return text(QT_TRID_NOOP("A value is missing at “%1”.")).arg(codingPath_);
    case Case::typeMismatch:
        // The two-argument form of arg() fills both places in one pass, so a percent sign followed
        // by a digit inside the first text is not taken for a placeholder.
        return text(QT_TRID_NOOP("Expected %1 at “%2”.")).arg(text_, codingPath_);
    }
    return {};
}

namespace json {

namespace {

// Marks a binary value as decimal text. JSON text has no binary type, so parsing cannot produce
// this mark in another way.
constexpr std::uint64_t decimalSubtype = 0x4B44; // "KD"

// Dates as far out as QDateTime reaches in milliseconds; anything beyond is no date.
constexpr qint64 maxSeconds = std::numeric_limits<qint64>::max() / 1000 - 1;

// Being noreturn, this lets a function with a result, such as ObjectReader::int64, end in a call
// to it without a return statement.
[[noreturn]] void mismatch(const QString& path, const char* expected) {
    throw JSONDecodingError::typeMismatch(path, QString::fromLatin1(expected));
}

// Builds a document like nlohmann's own DOM parser, except that fractional numbers keep their
// text.
class ExactDocumentBuilder {
public:
    // The builder writes straight into root, which must outlive it.
    explicit ExactDocumentBuilder(Json& root)
        : root_(root) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    // The parser also reports integers too large for 64 bits here, so they keep all their digits
    // as text too. The double it offers is ignored.
    bool number_float(Json::number_float_t, const std::string& text) { return add(decimal(text)); }
    bool string(std::string& value) { return add(std::move(value)); }
    bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }
    // The empty container is placed in its parent first and the stack then holds its final
    // address, so the children are built in place and nothing is moved when it closes.
    bool start_object(std::size_t) {
        stack_.push_back(place(Json::value_t::object));
        return true;
    }
    // A repeated key finds the slot that already exists, so the last value in the document wins.
    bool key(std::string& name) {
        member_ = &(*stack_.back())[name];
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        stack_.push_back(place(Json::value_t::array));
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    // Returning false stops the parser and makes sax_parse return false; the position is kept for
    // the message that parse() builds.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        errorPosition_ = position;
        return false;
    }

    std::size_t errorPosition() const { return errorPosition_; }

private:
    template <class Value> bool add(Value&& value) {
        place(Json(std::forward<Value>(value)));
        return true;
    }

    // Puts a value where the document currently stands and returns its address there: the root
    // when no container is open, otherwise the end of the innermost array or the slot of the last
    // key.
    Json* place(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& container = *stack_.back();
        if (container.is_array()) {
            // Growing the array may move its elements, but no pointer on the stack refers to them:
            // an element that is a container has been closed and popped before its next sibling
            // arrives.
            container.push_back(std::move(value));
            return &container.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    Json& root_;
    // The open containers, outermost first. Only the last one receives values, which keeps the
    // pointers to the outer ones valid.
    std::vector<Json*> stack_;
    // Slot for the value of the key read last. Map nodes do not move when other keys are added,
    // and key() sets this anew before each member's value, so what a nested object leaves here is
    // not used.
    Json* member_ = nullptr;
    std::size_t errorPosition_ = 0;
};

// Works on UTF-8 bytes: those from 0x80 upwards pass through unescaped, so non-ASCII text stays
// readable. The escape of the slash is optional in JSON, but dropping it would change the bytes
// written, and with them any digest taken over the output.
void appendEscaped(std::string& out, const std::string& text) {
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out.push_back(hex[(c >> 4) & 0xF]);
                out.push_back(hex[c & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

// Appends the value in compact form, with no spaces or line breaks, and calls itself for nested
// values.
void write(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        out += "null";
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<Json::number_integer_t>());
        return;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<Json::number_unsigned_t>());
        return;
    // Only doubles put in by code reach this case, because parse() stores fractions as decimal
    // text. JSON has no infinity or NaN, so those become null.
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        if (!std::isfinite(number)) {
            out += "null";
            return;
        }
        char buffer[64];
        // Without a precision, to_chars gives the shortest text that reads back as the same
        // double: 0.1 stays 0.1, and 5.0 becomes 5. It also ignores the locale, so the separator
        // is always a point.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        out.append(buffer, result.ptr);
        return;
    }
    // A decimal goes out exactly as its text stands, so 1.10 does not shrink to 1.1. Other binary
    // values throw std::invalid_argument, not a JSONDecodingError.
    case Json::value_t::binary:
        if (!isDecimal(value))
            throw std::invalid_argument("binary values have no JSON form");
        out += decimalText(value);
        return;
    case Json::value_t::string:
        appendEscaped(out, value.get_ref<const std::string&>());
        return;
    case Json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const Json& element : value) {
            if (!first)
                out.push_back(',');
            first = false;
            write(out, element);
        }
        out.push_back(']');
        return;
    }
    case Json::value_t::object: {
        // The object type is a std::map: its order is the byte order of the keys.
        out.push_back('{');
        bool first = true;
        for (const auto& [key, element] : value.items()) {
            if (!first)
                out.push_back(',');
            first = false;
            appendEscaped(out, key);
            out.push_back(':');
            write(out, element);
        }
        out.push_back('}');
        return;
    }
    }
}

// Splits a validated JSON number into whole seconds and nanoseconds, rounding to the nearest
// nanosecond. No value when it lies beyond the supported range.
std::optional<PreciseDate> secondsFromDecimalText(const std::string& text) {
    // The digits are collected without the point, and the exponent records where it stood. For 1.5
    // the digits are 15 and the exponent is -1, so shift is 8 and the result 1500000000
    // nanoseconds.
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative)
        ++i;
    std::string digits;
    long long exponent = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        digits.push_back(text[i]);
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            digits.push_back(text[i]);
            --exponent;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        // The cap at each step keeps an exponent of any length from overflowing; a value that
        // large is far outside the date range anyway.
        long long value = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            value = std::min<long long>(value * 10 + (text[i] - '0'), 1'000'000);
        exponent += negativeExponent ? -value : value;
    }
    if (i != text.size() || digits.empty())
        return std::nullopt;
    // Zero is settled before any range check, so 0e999999 is the zero date and not out of range.
    // Dropping leading zeros makes the digit count a true measure of size for the limits below.
    const auto firstSignificant = digits.find_first_not_of('0');
    if (firstSignificant == std::string::npos)
        return PreciseDate{};
    digits.erase(0, firstSignificant);

    // value = digits * 10^exponent; nanoseconds = digits * 10^(exponent + 9).
    const long long shift = exponent + 9;
    // About 9.2e24, which needs 128 bits.
    constexpr __int128 limit = static_cast<__int128>(maxSeconds) * 1'000'000'000;
    __int128 nanoseconds = 0;
    if (shift >= 0) {
        // At most 30 digits stay well inside a signed 128-bit integer, which holds any 38-digit
        // number, so the loops below cannot overflow before the exact limit is checked.
        if (static_cast<long long>(digits.size()) + shift > 30)
            return std::nullopt;
        for (const char c : digits)
            nanoseconds = nanoseconds * 10 + (c - '0');
        for (long long k = 0; k < shift; ++k)
            nanoseconds *= 10;
    } else {
        // The last cut digits lie below one nanosecond. When kept is zero or negative the loop
        // adds nothing and the result starts at zero.
        const long long cut = -shift;
        const long long kept = static_cast<long long>(digits.size()) - cut;
        if (kept > 30)
            return std::nullopt;
        for (long long k = 0; k < kept; ++k)
            nanoseconds = nanoseconds * 10 + (digits[static_cast<std::size_t>(k)] - '0');
        // Rounds half away from zero by the first dropped digit, as the sign is applied later.
        // 0.0000000005 has kept 0 and digit 5, giving 1 nanosecond; with kept below zero the value
        // is under a tenth of a nanosecond and stays zero.
        if (kept >= 0 && kept < static_cast<long long>(digits.size()) &&
            digits[static_cast<std::size_t>(kept)] >= '5')
            nanoseconds += 1;
    }
    if (nanoseconds > limit)
        return std::nullopt;
    if (negative)
        nanoseconds = -nanoseconds;
    __int128 seconds = nanoseconds / 1'000'000'000;
    __int128 rest = nanoseconds % 1'000'000'000;
    // Division truncates towards zero, but a PreciseDate here counts its nanoseconds forwards from
    // the whole second. For -1.5 the quotient is -1 and the rest -500000000, which become -2
    // seconds and 500000000 nanoseconds.
    if (rest < 0) {
        seconds -= 1;
        rest += 1'000'000'000;
    }
    return PreciseDate{static_cast<qint64>(seconds), static_cast<qint32>(rest)};
}

// Reads exactly count ASCII digits; digits of other scripts are refused. On failure the position
// may already have moved, so callers give up instead of trying another form.
bool readDigits(const QString& text, qsizetype& at, int count, int& value) {
    value = 0;
    for (int k = 0; k < count; ++k, ++at) {
        if (at >= text.size())
            return false;
        const char16_t c = text.at(at).unicode();
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    return true;
}

bool expect(const QString& text, qsizetype& at, char16_t c) {
    if (at >= text.size() || text.at(at).unicode() != c)
        return false;
    ++at;
    return true;
}

} // namespace

Json parse(const QByteArray& text) {
    Json root;
    ExactDocumentBuilder builder(root);
    // Strict mode refuses anything but white space after the document. The error gets an empty
    // coding path because it concerns the whole text.
    const bool parsed =
        Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false);
    if (!parsed)
        throw JSONDecodingError::dataCorrupted(
            {}, QStringLiteral("The data is not valid JSON (at byte %1).").arg(builder.errorPosition()));
    return root;
}

QByteArray serialize(const Json& value) {
    std::string out;
    write(out, value);
    return QByteArray::fromStdString(out);
}

// The text is not checked here and serialize() copies it out as it is, so it must already be a
// valid JSON number.
Json decimal(const std::string& text) {
    return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), decimalSubtype);
}

bool isDecimal(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == decimalSubtype;
}

// Does not look at the subtype; callers test isDecimal first.
std::string decimalText(const Json& value) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

Json string(const QString& text) {
    return text.toStdString();
}

// Qt writes the digits in lower case, hence the conversion.
QString uuidText(const QUuid& value) {
    return value.toString(QUuid::WithoutBraces).toUpper();
}

Json uuid(const QUuid& value) {
    return uuidText(value).toStdString();
}

// Expects nanoseconds from 0 to 999999999. The result is a decimal even for whole seconds, so it
// is a plain integer only after being written and parsed again; readJournalDate takes both forms.
Json secondsSince1970(const PreciseDate& date) {
    // The text is a sign, whole seconds and a fraction, so a date before 1970 with a fraction
    // counts its whole seconds towards zero.
    const bool negative = date.seconds < 0;
    quint64 whole = 0;
    qint64 fraction = date.nanoseconds;
    if (!negative) {
        whole = static_cast<quint64>(date.seconds);
    } else if (fraction == 0) {
        // Adding one before negating avoids overflow for the smallest 64-bit value, which has no
        // positive counterpart.
        whole = static_cast<quint64>(-(date.seconds + 1)) + 1;
    } else {
        // With -2 seconds and 500000000 nanoseconds, whole becomes 1 and the fraction 500000000,
        // which gives -1.5.
        whole = static_cast<quint64>(-(date.seconds + 1));
        fraction = 1'000'000'000 - fraction;
    }
    std::string text = negative ? "-" : "";
    text += std::to_string(whole);
    if (fraction > 0) {
        std::string digits = std::to_string(fraction);
        // Padding to nine places keeps the fraction's size: 5000000 nanoseconds become 005000000
        // and then, without the trailing zeros, .005.
        digits.insert(0, 9 - digits.size(), '0');
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return decimal(text);
}

Json secondsSince1970(const QDateTime& date) {
    const auto precise = PreciseDate::fromDateTime(date);
    // A date that PreciseDate cannot represent is written as the default PreciseDate; no error is
    // raised.
    return secondsSince1970(precise.value_or(PreciseDate{}));
}

// Accepts one fixed layout with a capital T and a mandatory zone, either a capital Z or an offset
// with a colon. Anything else, including text left over at the end, gives no value.
std::optional<PreciseDate> parseInternetDateTime(const QString& text, bool allowFraction) {
    qsizetype at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, at, 4, year) || !expect(text, at, u'-') || !readDigits(text, at, 2, month) ||
        !expect(text, at, u'-') || !readDigits(text, at, 2, day) || !expect(text, at, u'T') ||
        !readDigits(text, at, 2, hour) || !expect(text, at, u':') || !readDigits(text, at, 2, minute) ||
        !expect(text, at, u':') || !readDigits(text, at, 2, second))
        return std::nullopt;
    qint32 nanoseconds = 0;
    if (at < text.size() && text.at(at) == u'.') {
        if (!allowFraction)
            return std::nullopt;
        ++at;
        int count = 0;
        qint64 scale = 100'000'000;
        while (at < text.size() && text.at(at) >= u'0' && text.at(at) <= u'9') {
            // Each digit is added at its own place value: .25 gives 200000000 + 50000000. After
            // nine digits scale is 0, so further digits are accepted but cut off, not rounded as
            // in secondsFromDecimalText.
            nanoseconds += static_cast<qint32>((text.at(at).unicode() - u'0') * scale);
            scale /= 10;
            ++count;
            ++at;
        }
        if (count == 0)
            return std::nullopt;
    }
    int offsetSeconds = 0;
    if (at < text.size() && text.at(at) == u'Z') {
        ++at;
    } else if (at < text.size() && (text.at(at) == u'+' || text.at(at) == u'-')) {
        const int sign = text.at(at) == u'-' ? -1 : 1;
        ++at;
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(text, at, 2, offsetHours) || !expect(text, at, u':') ||
            !readDigits(text, at, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // The offset is subtracted at the end to reach UTC: 00:30 at +02:00 is 22:30 on the day
        // before.
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return std::nullopt;
    }
    // Second 60 is refused, so leap seconds do not parse.
    if (at != text.size() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // Catches a month or day out of range as well as days the month lacks, such as 30 February.
    if (!date.ok())
        return std::nullopt;
    const qint64 days = std::chrono::sys_days(date).time_since_epoch().count();
    // The fraction counts forwards from the whole second before 1970 too: half a second before the
    // epoch is -1 seconds and 500000000 nanoseconds.
    return PreciseDate{days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds, nanoseconds};
}

QString internetDateTimeText(const QDateTime& date) {
    // The conversion to UTC must come first, since the Z is appended as plain text. Fractions of a
    // second are dropped.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

PreciseDate readJournalDate(const Json& value, const QString& codingPath) {
    // Unsigned must be tested first: nlohmann's is_number_integer is also true for unsigned
    // values, and a large one read as signed would turn negative and could slip past the range
    // check.
    if (value.is_number_unsigned()) {
        const auto seconds = value.get<Json::number_unsigned_t>();
        if (seconds > static_cast<quint64>(maxSeconds))
            throw JSONDecodingError::dataCorrupted(codingPath, QStringLiteral("Invalid journal date"));
        return PreciseDate{static_cast<qint64>(seconds), 0};
    }
    if (value.is_number_integer()) {
        const auto seconds = value.get<Json::number_integer_t>();
        if (seconds < -maxSeconds || seconds > maxSeconds)
            throw JSONDecodingError::dataCorrupted(codingPath, QStringLiteral("Invalid journal date"));
        return PreciseDate{seconds, 0};
    }
    // Fractional seconds, and integers too large for 64 bits, arrive as decimal text; the latter
    // fail the range check.
    if (isDecimal(value)) {
        if (const auto date = secondsFromDecimalText(decimalText(value)))
            return *date;
        throw JSONDecodingError::dataCorrupted(codingPath, QStringLiteral("Invalid journal date"));
    }
    if (!value.is_string())
        mismatch(codingPath, "a date");
    const QString text = QString::fromStdString(value.get_ref<const std::string&>());
    if (const auto date = parseInternetDateTime(text, true))
        return *date;
    if (const auto date = parseInternetDateTime(text, false))
        return *date;
    throw JSONDecodingError::dataCorrupted(codingPath, QStringLiteral("Invalid journal date"));
}

// A PreciseDate can be in range as a number and still have no valid QDateTime, so the result is
// checked after the conversion.
QDateTime journalDateTime(const PreciseDate& date, const QString& codingPath) {
    const QDateTime result = date.toDateTime();
    if (!result.isValid())
        throw JSONDecodingError::dataCorrupted(codingPath, QStringLiteral("Invalid journal date"));
    return result;
}

QString readString(const Json& value, const QString& codingPath) {
    if (!value.is_string())
        mismatch(codingPath, "a string");
    return QString::fromStdString(value.get_ref<const std::string&>());
}

ObjectReader::ObjectReader(const Json& value, QString codingPath)
    : object_(value)
    , path_(std::move(codingPath)) {
    // Uses path_ because codingPath has already been moved from.
    if (!value.is_object())
        mismatch(path_, "an object");
}

// At the top level the path is the key alone; below that, a reader at entry gives entry.id for the
// key id.
QString ObjectReader::pathOf(const char* key) const {
    return path_.isEmpty() ? QString::fromUtf8(key) : path_ + QLatin1Char('.') + QString::fromUtf8(key);
}

// An absent key and an explicit null both give a null pointer. Otherwise the pointer leads into
// the object itself, not to a copy.
const Json* ObjectReader::optional(const char* key) const {
    const auto found = object_.find(key);
    if (found == object_.end() || found->is_null())
        return nullptr;
    return &*found;
}

// Unlike optional(), this tells an absent key from a null value, each with its own error.
const Json& ObjectReader::required(const char* key) const {
    const auto found = object_.find(key);
    if (found == object_.end())
        throw JSONDecodingError::keyNotFound(pathOf(key));
    if (found->is_null())
        throw JSONDecodingError::valueNotFound(pathOf(key));
    return *found;
}

QString ObjectReader::string(const char* key) const {
    return readString(required(key), pathOf(key));
}

std::optional<QString> ObjectReader::optionalString(const char* key) const {
    const Json* value = optional(key);
    if (!value)
        return std::nullopt;
    return readString(*value, pathOf(key));
}

bool ObjectReader::boolean(const char* key) const {
    const Json& value = required(key);
    if (!value.is_boolean())
        mismatch(pathOf(key), "a Boolean value");
    return value.get<bool>();
}

// Only absence or null gives no value; a value of the wrong type still throws. The other optional
// readers behave the same way.
std::optional<bool> ObjectReader::optionalBoolean(const char* key) const {
    if (!optional(key))
        return std::nullopt;
    return boolean(key);
}

quint32 ObjectReader::uint32(const char* key) const {
    const Json& value = required(key);
    // A negative or too large number would wrap into another value: refuse it instead.
    if (!value.is_number_unsigned() ||
        value.get<Json::number_unsigned_t>() > std::numeric_limits<quint32>::max())
        mismatch(pathOf(key), "an unsigned 32-bit integer");
    return static_cast<quint32>(value.get<Json::number_unsigned_t>());
}

quint64 ObjectReader::uint64(const char* key) const {
    const Json& value = required(key);
    if (!value.is_number_unsigned())
        mismatch(pathOf(key), "an unsigned 64-bit integer");
    return value.get<Json::number_unsigned_t>();
}

std::optional<quint64> ObjectReader::optionalUInt64(const char* key) const {
    if (!optional(key))
        return std::nullopt;
    return uint64(key);
}

qint64 ObjectReader::int64(const char* key) const {
    const Json& value = required(key);
    // Signed values fit as they are. Unsigned ones, which is how parsed non-negative integers
    // arrive, are accepted up to the largest qint64.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<Json::number_integer_t>();
    if (value.is_number_unsigned() &&
        value.get<Json::number_unsigned_t>() <= static_cast<quint64>(std::numeric_limits<qint64>::max()))
        return static_cast<qint64>(value.get<Json::number_unsigned_t>());
    mismatch(pathOf(key), "a 64-bit integer");
}

QUuid ObjectReader::uuid(const char* key) const {
    const QString text = string(key);
    static const auto isHex = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    // The layout is checked by hand because QUuid::fromString reports bad input only through a
    // null UUID and also takes text in braces. Required are 36 characters, with dashes at 8, 13,
    // 18 and 23 and hex digits of either case elsewhere.
    bool wellFormed = text.size() == 36;
    for (qsizetype i = 0; wellFormed && i < text.size(); ++i)
        wellFormed = (i == 8 || i == 13 || i == 18 || i == 23) ? text.at(i) == u'-' : isHex(text.at(i));
    if (!wellFormed)
        throw JSONDecodingError::dataCorrupted(pathOf(key), QStringLiteral("Invalid UUID string"));
    return QUuid::fromString(text);
}

std::optional<QUuid> ObjectReader::optionalUuid(const char* key) const {
    if (!optional(key))
        return std::nullopt;
    return uuid(key);
}

PreciseDate ObjectReader::journalDate(const char* key) const {
    return readJournalDate(required(key), pathOf(key));
}

std::optional<PreciseDate> ObjectReader::optionalJournalDate(const char* key) const {
    if (!optional(key))
        return std::nullopt;
    return journalDate(key);
}

QDateTime ObjectReader::journalDateTime(const char* key) const {
    // The json:: prefix is needed because the member function of the same name hides the free one.
    return json::journalDateTime(journalDate(key), pathOf(key));
}

std::optional<QDateTime> ObjectReader::optionalJournalDateTime(const char* key) const {
    if (!optional(key))
        return std::nullopt;
    return journalDateTime(key);
}

} // namespace json
} // namespace kestrune

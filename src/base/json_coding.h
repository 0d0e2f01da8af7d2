#pragma once

#include "base/errors.h"
#include "base/local_file_fingerprint.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kestrune {

using Json = nlohmann::json;

// A file that does not decode: not JSON, a missing key, a value of the wrong type or a value that
// breaks its own rules. Reported in the Cocoa coder domain so log lines read as the app always did.
class JSONDecodingError : public KestruneError {
public:
    enum class Case {
        dataCorrupted, // not JSON, or a value that breaks its rules (the text says which)
        keyNotFound,
        valueNotFound, // null where a value is required
        typeMismatch,
    };

    static JSONDecodingError dataCorrupted(QString codingPath, QString englishText);
    static JSONDecodingError keyNotFound(QString codingPath);
    static JSONDecodingError valueNotFound(QString codingPath);
    static JSONDecodingError typeMismatch(QString codingPath, QString expectedType);

    Case errorCase() const { return case_; }
    // Where in the document, as "records[2].request.kind"; empty for the whole document.
    const QString& codingPath() const { return codingPath_; }

    QString errorDomain() const override { return QStringLiteral("NSCocoaErrorDomain"); }
    long errorCode() const override;
    QString englishDescription() const override;
    QString errorDescription() const override;

private:
    JSONDecodingError(Case errorCase, QString codingPath, QString text);
    QString describe(bool localise) const;

    Case case_;
    QString codingPath_;
    QString text_;
};

namespace json {

// JSON text to a document. Numbers with a fraction or an exponent keep their exact text (see
// decimal()) so that dates keep their nanoseconds; plain integers are ordinary integers.
// Throws JSONDecodingError::dataCorrupted for anything that is not one JSON value in UTF-8.
Json parse(const QByteArray& text);

// Compact, keys sorted by their UTF-8 bytes at every level, "/" written as "\/", characters
// outside ASCII written as they are (not escaped).
QByteArray serialize(const Json& value);

// A number given by its exact decimal text ("1.5", "-0.000000001", "1e3"). Held as a binary value
// with a subtype of its own: JSON text never yields binary values, so nothing else is one.
Json decimal(const std::string& text);
bool isDecimal(const Json& value);
std::string decimalText(const Json& value);

Json string(const QString& text);
// Upper-case 36-character text.
Json uuid(const QUuid& value);
QString uuidText(const QUuid& value);

// Journal date form: seconds since 1970 as a number, every nanosecond kept.
Json secondsSince1970(const PreciseDate& date);
Json secondsSince1970(const QDateTime& date);

// Internet date-time (RFC 3339) "yyyy-MM-ddTHH:mm:ss" with the zone "Z" or "+hh:mm"/"-hh:mm",
// with fractional seconds only when allowFraction is true. No value for anything else.
std::optional<PreciseDate> parseInternetDateTime(const QString& text, bool allowFraction);
// "yyyy-MM-ddTHH:mm:ssZ" in UTC, the fraction of a second dropped.
QString internetDateTimeText(const QDateTime& date);

// The journal's date reading rule: a JSON number is seconds since 1970; a string is an internet
// date-time, first with and then without fractional seconds. Anything else fails; a string that is
// no such date fails with dataCorrupted "Invalid journal date".
PreciseDate readJournalDate(const Json& value, const QString& codingPath);

// Typed reads from one JSON object. Required keys must be present and not null; optional keys read
// as absent when missing or null; a value of the wrong type is always an error. Unknown keys are
// ignored.
class ObjectReader {
public:
    // Throws typeMismatch when the value is not an object.
    ObjectReader(const Json& value, QString codingPath);

    const Json& required(const char* key) const;
    const Json* optional(const char* key) const;
    QString pathOf(const char* key) const;
    const QString& codingPath() const { return path_; }
    const Json& object() const { return object_; }

    QString string(const char* key) const;
    std::optional<QString> optionalString(const char* key) const;
    bool boolean(const char* key) const;
    std::optional<bool> optionalBoolean(const char* key) const;
    quint32 uint32(const char* key) const;
    quint64 uint64(const char* key) const;
    std::optional<quint64> optionalUInt64(const char* key) const;
    qint64 int64(const char* key) const;
    QUuid uuid(const char* key) const;
    std::optional<QUuid> optionalUuid(const char* key) const;
    PreciseDate journalDate(const char* key) const;
    std::optional<PreciseDate> optionalJournalDate(const char* key) const;
    // Journal dates held as QDateTime: the value must fit QDateTime's range.
    QDateTime journalDateTime(const char* key) const;
    std::optional<QDateTime> optionalJournalDateTime(const char* key) const;

private:
    const Json& object_;
    QString path_;
};

// Typed reads of single values, for array elements and map values.
QString readString(const Json& value, const QString& codingPath);
QDateTime journalDateTime(const PreciseDate& date, const QString& codingPath);

} // namespace json
} // namespace kestrune

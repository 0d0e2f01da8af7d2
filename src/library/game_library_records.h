#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

// One installed game as the companion app's statistics snapshot or DBI's listing describes it.
// The title id is its identity. Times are whole seconds since 1970 (0: unknown); play time is in
// nanoseconds.
struct GameLibraryEntry {
    QString titleId;
    QString name;
    std::optional<QString> author = std::nullopt;
    std::optional<QString> version = std::nullopt;
    // Carried and compared, never interpreted.
    std::optional<quint64> lastUpdatedAt = std::nullopt;
    std::optional<quint64> playtimeNanoseconds = std::nullopt;
    std::optional<quint64> launchCount = std::nullopt;
    std::optional<quint64> lastPlayedAt = std::nullopt;
    // The companion's own reference; icons are found by title id instead.
    std::optional<QString> icon = std::nullopt;

    const QString& id() const { return titleId; }
    // When the game was last played; none when unknown (absent or 0) or past what a date can hold,
    // so a hostile value never turns into a date before 1970.
    std::optional<QDateTime> lastPlayedDate() const;
    // Whole seconds of play, the remainder dropped.
    std::optional<quint64> playtimeSeconds() const;

    // Texts compare as Unicode text: canonically equivalent spellings are equal.
    friend bool operator==(const GameLibraryEntry& a, const GameLibraryEntry& b);
};

// One whole library: the companion's "library.json", the library read from DBI's listing, or the
// demo's built-in one.
struct GameLibrarySnapshot {
    qint64 schema = 1;
    quint64 generatedAt = 0;
    // In file order.
    QList<GameLibraryEntry> games;

    // The companion file. Throws JSONDecodingError: not JSON, a required key missing or null, a
    // value of the wrong type (unsigned fields take whole, non-negative numbers that fit 64 bits),
    // or a schema other than 1 ("Unsupported Kestrune library schema"). Unknown keys are ignored.
    static GameLibrarySnapshot decode(const QByteArray& bytes);
    // The same keys back; absent values are left out.
    QByteArray encode() const;

    // DBI's installed-applications listing: one entry per row whose first field is a title id (16
    // hexadecimal digits after trimming, upper-casing and dropping "0X") with a non-empty name, the
    // first row of each id winning. None for bytes that are not UTF-8 or a listing without such a
    // row. `now` dates the snapshot (empty: the current time).
    static std::optional<GameLibrarySnapshot>
    decodeDBIInstalledApplicationsCSV(const QByteArray& bytes,
                                      const std::optional<QDateTime>& now = std::nullopt);

    friend bool operator==(const GameLibrarySnapshot&, const GameLibrarySnapshot&) = default;
};

} // namespace kestrune

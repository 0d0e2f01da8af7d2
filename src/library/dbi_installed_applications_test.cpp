#include "library/game_library_records.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'123, Qt::UTC);

// Entries as "ID|version|name", the version empty when absent.
QStringList decoded(const QByteArray& bytes) {
    const std::optional<GameLibrarySnapshot> snapshot =
        GameLibrarySnapshot::decodeDBIInstalledApplicationsCSV(bytes, now);
    if (!snapshot)
        return {QStringLiteral("<none>")};
    QStringList rows;
    for (const GameLibraryEntry& entry : snapshot->games)
        rows.append(entry.titleId + u'|' + entry.version.value_or(QString()) + u'|' + entry.name);
    return rows;
}

TEST(DBIInstalledApplications, RowsTable) {
    struct Case {
        const char* name;
        QByteArray csv;
        QStringList expected;
    };
    const Case cases[] = {
        {"byte-order mark before the first id",
         "\xEF\xBB\xBF"
         "0100000000010000,1.0,Zelda\n",
         {"0100000000010000|1.0|Zelda"}},
        {"CRLF, blank lines and a missing last line break",
         "0100000000010000,1.0,A\r\n\r\n\r\n0100000000020000,2.0,B",
         {"0100000000010000|1.0|A", "0100000000020000|2.0|B"}},
        {"quoted comma and doubled quote",
         "0100000000010000,1.0,\"Hello, \"\"World\"\"\"\n",
         {"0100000000010000|1.0|Hello, \"World\""}},
        {"a line break inside quotes stays in the field",
         "0100000000010000,1,\"Two\nLines\"\n",
         {"0100000000010000|1|Two\nLines"}},
        {"header row skipped", "Title ID,Version,Name\n0100000000010000,1,A\n", {"0100000000010000|1|A"}},
        {"0x prefix and lower case", " 0x0100abcdef012345 , 1 , lower \n", {"0100ABCDEF012345|1|lower"}},
        {"upper-case prefix", "0X0100ABCDEF012345,1,A\n", {"0100ABCDEF012345|1|A"}},
        {"15, 17 or G",
         "010000000001000,1,Short\n01000000000100000,1,Long\n010000000001000G,1,G\n",
         {"<none>"}},
        {"empty or blank name", "0100000000010000,1,\n0100000000020000,1,   \n", {"<none>"}},
        // A skipped row does not claim its id: the later good row is taken.
        {"skipped row leaves its id free",
         "0100000000010000,1,\n0100000000010000,2,Named\n",
         {"0100000000010000|2|Named"}},
        {"duplicates keep the first row",
         "0100000000010000,1.0,First\n0100000000010000,2.0,Second\n",
         {"0100000000010000|1.0|First"}},
        {"duplicate in another spelling",
         "0100abcd00000000,1,First\n0x0100ABCD00000000,2,Second\n",
         {"0100ABCD00000000|1|First"}},
        {"two fields skipped, five use three",
         "0100000000010000,1.0\n0100000000020000,2.0,Five,x,y\n",
         {"0100000000020000|2.0|Five"}},
        {"blank version is none", "0100000000010000,   ,NoVersion\n", {"0100000000010000||NoVersion"}},
        {"unclosed quote runs to the end",
         "0100000000010000,1,\"Open, still\nopen",
         {"0100000000010000|1|Open, still\nopen"}},
        {"quote mid-field starts quoting",
         "0100000000010000,1,Bad\"Name, more\"\n",
         {"0100000000010000|1|BadName, more"}},
        {"only commas", ",,,\n,,\n", {"<none>"}},
        {"header only", "Title ID,Version,Name\n", {"<none>"}},
        {"empty", "", {"<none>"}},
        {"invalid UTF-8", "0100000000010000,1,\xC3\x28\n", {"<none>"}},
        {"other line breaks",
         "0100000000010000,1,A\xE2\x80\xA8"
         "0100000000020000,1,B\x0B",
         {"0100000000010000|1|A", "0100000000020000|1|B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded(c.csv), c.expected);
    }
}

TEST(DBIInstalledApplications, EntriesCarryOnlyIdNameAndVersion) {
    const std::optional<GameLibrarySnapshot> snapshot =
        GameLibrarySnapshot::decodeDBIInstalledApplicationsCSV("0100000000010000,1.0,A\n", now);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->schema, 1);
    EXPECT_EQ(snapshot->generatedAt, 1'700'000'123u);
    const GameLibraryEntry& entry = snapshot->games.value(0);
    EXPECT_FALSE(entry.author || entry.lastUpdatedAt || entry.playtimeNanoseconds || entry.launchCount ||
                 entry.lastPlayedAt || entry.icon);
}

} // namespace
} // namespace kestrune

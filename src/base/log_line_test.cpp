/*
 * Checks that lines built field by field come out in order, and that the log's redaction agrees
 * with the list of sensitive keys. The second test walks that list itself, so a key added to it is
 * covered without a change here.
 */
#include "base/kestrune_log.h"
#include "base/log_line.h"

#include <gtest/gtest.h>

using namespace kestrune;

TEST(LogLine, WritesFieldsInOrderAndTheLogRedactsFromTheFirstSensitiveKey) {
    // "attempt" stands after "file" on purpose: it shows in the plain text but must vanish from
    // the redacted one, since redaction runs to the end of the line.
    const LogLine line = LogLine("mtp.download.start")
                             .field("bytes", quint64(4096))
                             .field("resumed", false)
                             .seconds("elapsed", 1.25)
                             .decimal("ratio", 0.5, 1)
                             .field("file", QStringLiteral("Save Data/slot 1.bin"))
                             .field("attempt", 2);
    EXPECT_EQ(line.text(),
              QStringLiteral("mtp.download.start bytes=4096 resumed=false elapsed=1.250s ratio=0.5 "
                             "file=Save Data/slot 1.bin attempt=2"));
    EXPECT_EQ(KestruneLog::redactDiagnosticText(line),
              QStringLiteral("mtp.download.start bytes=4096 resumed=false elapsed=1.250s ratio=0.5 "
                             "file=<redacted>"));
}

TEST(LogLine, EveryRedactedKeyIsRedactedWholeAndInAnyCase) {
    for (const QString& key : LogLine::redactedKeys()) {
        const QString upper = key.toUpper();
        // The value "x y" holds a space, so redaction that stopped at the next space would leave
        // "y" behind. The temporary from toLatin1() lives until the whole expression ends, which
        // keeps the key pointer valid.
        EXPECT_EQ(KestruneLog::redactDiagnosticText(
                      LogLine("e").field("n", 1).field(upper.toLatin1().constData(), "x y")),
                  QStringLiteral("e n=1 ") + upper + QStringLiteral("=<redacted>"))
            << key.toStdString();
        // A key that merely ends like a sensitive one is not sensitive.
        EXPECT_EQ(KestruneLog::redactDiagnosticText(
                      LogLine("e").field((QStringLiteral("x") + key).toLatin1().constData(), "v")),
                  QStringLiteral("e x") + key + QStringLiteral("=v"))
            << key.toStdString();
    }
}

#include "base/local_file.h"
#include "base/settings_not_kept.h"
#include "base/settings_store.h"
#include "testing/local_test_files.h"
#include "testing/log_recorder.h"
#include "testing/ordinary_user.h"
#include "testing/planted_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {
namespace {

using kestrune::testing::ItemSnapshot;
using kestrune::testing::PlantedItem;

const QByteArray languageRecord = "{\"allHeldByALock\":true,\"keys\":[\"language\"]}";

const char* const toldLanguage =
    "Some settings you changed in the last session were not kept: language. Another program was still "
    "using the settings file when Kestrune quit. Check them and set them again where needed.";
const char* const toldGenerally =
    "Some settings you changed in the last session were not kept. Check them and set them again where "
    "needed.";

qsizetype logLines(const QString& context) {
    return kestrune::testing::diagnosticLogSoFar().count(context);
}

// A record whose keys fill more than a record holds, every one of them a real kind.
QByteArray recordPastWhatARecordHolds() {
    QByteArray keys = "\"language\"";
    while (keys.size() <= SettingsNotKept::maximumRecordSize)
        keys += ",\"browser.column" + QByteArray::number(keys.size()) + "\"";
    return "{\"allHeldByALock\":true,\"keys\":[" + keys + "]}";
}

bool toldMarkKept(const SettingsStore& notes) {
    return notes.contains(QString::fromLatin1(SettingsNotKept::toldKey));
}

} // namespace

// Whatever stands at the record's name is told once: a record as it says, anything else (not a
// regular file, or more than a record holds) as settings not kept, never opened or read. The name
// goes, a link without what it points to; a folder stays with what it holds, and the next start,
// finding that same folder, tells nothing. Once the name is free a new quit's record is told again.
TEST(SettingsNotKeptRecord, WhateverStandsAtItsNameIsToldOnceAndNothingOfTheUsersIsRemoved) {
    struct Case {
        const char* name;
        std::function<void(const QString& record, const QString& beside)> plant;
        const char* told;
        // Whether the name stays: a folder is never removed.
        bool stays;
    };
    const Case cases[] = {
        {"a record",
         [](const QString& record, const QString&) { testing::writeFile(record, languageRecord); },
         toldLanguage, false},
        {"a record cut short",
         [](const QString& record, const QString&) { testing::writeFile(record, languageRecord.left(23)); },
         toldGenerally, false},
        {"a record past what a record holds",
         [](const QString& record, const QString&) {
             testing::writeFile(record, recordPastWhatARecordHolds());
         },
         toldGenerally, false},
        {"a 250 MiB file",
         [](const QString& record, const QString&) {
             testing::plant(record, PlantedItem::largeFile, qint64(250) << 20);
         },
         toldGenerally, false},
        {"a FIFO", [](const QString& record, const QString&) { testing::plant(record, PlantedItem::fifo); },
         toldGenerally, false},
        {"a link to a FIFO",
         [](const QString& record, const QString&) { testing::plant(record, PlantedItem::linkToFifo); },
         toldGenerally, false},
        {"a link to a record",
         [](const QString& record, const QString& beside) {
             testing::writeFile(beside, languageRecord);
             ASSERT_TRUE(QFile::link(beside, record));
         },
         toldGenerally, false},
        {"a link to nothing",
         [](const QString& record, const QString&) { testing::plant(record, PlantedItem::linkToNothing); },
         toldGenerally, false},
        {"a folder holding a file",
         [](const QString& record, const QString&) {
             ASSERT_TRUE(QDir().mkpath(record));
             testing::writeFile(record + QStringLiteral("/kept.txt"), "the user's");
         },
         toldGenerally, true},
        {"an empty folder", [](const QString& record, const QString&) { ASSERT_TRUE(QDir().mkpath(record)); },
         toldGenerally, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("state"))));
        const QString record = dir.filePath(QStringLiteral("state/settings-not-kept.json"));
        const QString beside = dir.filePath(QStringLiteral("elsewhere.json"));
        c.plant(record, beside);
        const ItemSnapshot planted = testing::snapshotOf(record);
        const QString pointedAt =
            QFileInfo(record).isSymLink() ? QFileInfo(record).symLinkTarget() : QString();
        const ItemSnapshot target = testing::snapshotOf(pointedAt);
        const QByteArray targetBytes = QFileInfo(pointedAt).isFile() ? testing::fileContents(pointedAt) : "";
        const std::shared_ptr<SettingsStore> notes = SettingsStore::inMemory();

        const std::optional<QString> told = SettingsNotKept::take(record, *notes);
        ASSERT_TRUE(told);
        EXPECT_EQ(told->toStdString(), c.told);
        if (c.stays) {
            EXPECT_EQ(testing::snapshotOf(record), planted) << "a folder stays as it is";
            if (QFileInfo::exists(record + QStringLiteral("/kept.txt"))) {
                EXPECT_EQ(testing::fileContents(record + QStringLiteral("/kept.txt")), "the user's");
            }
        } else {
            EXPECT_FALSE(fs::itemExists(record)) << "the name itself goes";
        }
        if (!pointedAt.isEmpty()) {
            EXPECT_EQ(testing::snapshotOf(pointedAt), target) << "what a link named is left alone";
            if (!targetBytes.isEmpty()) {
                EXPECT_EQ(testing::fileContents(pointedAt), targetBytes);
            }
        }
        EXPECT_EQ(toldMarkKept(*notes), c.stays) << "marked only where the name could not go";

        EXPECT_FALSE(SettingsNotKept::take(record, *notes)) << "told once";
        EXPECT_FALSE(SettingsNotKept::take(record, *notes)) << "told once";
        if (c.stays) {
            EXPECT_EQ(testing::snapshotOf(record), planted);
        }

        // The user clears the name; a later quit loses settings again: that is told, once.
        if (c.stays) {
            ASSERT_TRUE(QDir(record).removeRecursively());
        }
        EXPECT_FALSE(SettingsNotKept::take(record, *notes));
        EXPECT_FALSE(toldMarkKept(*notes)) << "the mark goes with what it marked";
        SettingsNotKept::record(record, {{QStringLiteral("language")}, true});
        const std::optional<QString> next = SettingsNotKept::take(record, *notes);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->toStdString(), toldLanguage);
        EXPECT_FALSE(SettingsNotKept::take(record, *notes));
    }
}

// In a state folder the user cannot write, the record cannot go: it is told once all the same, and
// goes untold at a start that can remove it. A new record is another file (written beside and
// renamed over), so it is told even where the old one was marked.
TEST(SettingsNotKeptRecord, ARecordInAFolderTheUserCannotWriteIsToldOnceAndGoesWhenItCan) {
    if (testing::ranAsOrdinaryUser())
        return;
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state"));
    ASSERT_TRUE(QDir().mkpath(state));
    const QString record = state + QStringLiteral("/settings-not-kept.json");
    testing::writeFile(record, languageRecord);
    ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0500), 0);
    const std::shared_ptr<SettingsStore> notes = SettingsStore::inMemory();
    const qsizetype failedRemovals = logLines(QStringLiteral("settings-not-kept.remove.failed"));

    const std::optional<QString> told = SettingsNotKept::take(record, *notes);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->toStdString(), toldLanguage);
    EXPECT_TRUE(QFile::exists(record)) << "the folder refused it";
    EXPECT_EQ(logLines(QStringLiteral("settings-not-kept.remove.failed")), failedRemovals + 1);
    for (int start = 0; start < 3; ++start)
        EXPECT_FALSE(SettingsNotKept::take(record, *notes)) << "told once";
    EXPECT_EQ(logLines(QStringLiteral("settings-not-kept.remove.failed")), failedRemovals + 1)
        << "logged once";
    // A quit that loses settings meanwhile cannot record them there either.
    SettingsNotKept::record(record, {{QStringLiteral("textSize")}, true});
    EXPECT_EQ(testing::fileContents(record), languageRecord);
    EXPECT_FALSE(SettingsNotKept::take(record, *notes));

    // The folder writable again: the record goes untold, and so does its mark.
    ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0700), 0);
    EXPECT_FALSE(SettingsNotKept::take(record, *notes));
    EXPECT_FALSE(fs::itemExists(record));
    EXPECT_FALSE(toldMarkKept(*notes));

    // Marked, then replaced by a new quit's record: the new one is told.
    testing::writeFile(record, languageRecord);
    ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0500), 0);
    ASSERT_TRUE(SettingsNotKept::take(record, *notes));
    ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0700), 0);
    const QString mark = notes->value(QString::fromLatin1(SettingsNotKept::toldKey)).toString();
    ASSERT_FALSE(mark.isEmpty());
    SettingsNotKept::record(record + QStringLiteral(".next"), {{QStringLiteral("textSize")}, true});
    ASSERT_EQ(::rename(QFile::encodeName(record + QStringLiteral(".next")).constData(),
                       QFile::encodeName(record).constData()),
              0);
    const std::optional<QString> next = SettingsNotKept::take(record, *notes);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->contains(QStringLiteral("not kept: text size."))) << next->toStdString();
    EXPECT_FALSE(toldMarkKept(*notes));
}

// A record never holds more than take() reads: keys past that keep one of each kind, which tells
// the same. The mark of a told record is no setting the user changed, and alone records nothing.
TEST(SettingsNotKeptRecord, ARecordStaysWithinWhatIsReadAndHoldsOnlyWhatTheUserChanged) {
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("settings-not-kept.json"));
    const std::shared_ptr<SettingsStore> notes = SettingsStore::inMemory();
    QStringList keys{QStringLiteral("language"), QStringLiteral("somethingNew")};
    for (int index = 0; index < 2000; ++index)
        keys << QStringLiteral("browser.column%1").arg(index);
    SettingsNotKept::record(record, {keys, false});
    SettingsNotKept::record(record, {{QStringLiteral("mainWindow.geometry")}, false});
    EXPECT_LE(QFileInfo(record).size(), SettingsNotKept::maximumRecordSize);
    std::optional<QString> told = SettingsNotKept::take(record, *notes);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->toStdString(),
              "Some settings you changed in the last session were not kept: language, window size and "
              "position, how files are shown, other settings. Kestrune could not write the settings file "
              "when it quit. Check them and set them again where needed.");

    SettingsNotKept::record(record, {{QString::fromLatin1(SettingsNotKept::toldKey)}, true});
    EXPECT_FALSE(fs::itemExists(record));
    SettingsNotKept::record(
        record, {{QString::fromLatin1(SettingsNotKept::toldKey), QStringLiteral("language")}, true});
    told = SettingsNotKept::take(record, *notes);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->toStdString(), toldLanguage);
}

} // namespace kestrune

#include "connection/connection_test_support.h"
#include "preview/preview_item.h"
#include "preview/testing/turned_photo.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

MTPObject named(const QString& name) {
    MTPObject object;
    object.id = 7;
    object.name = name;
    return object;
}

// What Python's strptime makes of the same names under the same rule (a stem of 14 to 17 digits,
// its first 14 read as yyyyMMddHHmmss): the local date and time, "none", or nothing without Python.
std::optional<QStringList> pythonDates(const QStringList& names) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return std::nullopt;
    const QString script = QStringLiteral(R"(
import datetime, os, sys
for name in sys.stdin.read().split("\n"):
    stem = os.path.splitext(name)[0]
    try:
        if not (14 <= len(stem) <= 17 and all(c.isdigit() for c in stem)):
            raise ValueError
        print(datetime.datetime.strptime(stem[:14], "%Y%m%d%H%M%S").isoformat())
    except ValueError:
        print("none")
)");
    QProcess process;
    process.start(python, {QStringLiteral("-c"), script});
    process.write(names.join(QLatin1Char('\n')).toUtf8());
    process.closeWriteChannel();
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
}

TEST(PreviewItem, TheDateInAFileNameFollowsTheStemRuleAndAStrictCalendar) {
    const struct {
        const char* name;
        const char* expected; // local date and time, or nullptr for none
    } cases[] = {
        {"20240105093000.jpg", "2024-01-05T09:30:00"},
        {"20240105093000123.jpg", "2024-01-05T09:30:00"}, // 17: the rest is ignored
        {"202401050930001234.jpg", nullptr},              // 18
        {"2024010509300.jpg", nullptr},                   // 13
        {"20241305093000.jpg", nullptr},                  // month 13
        {"20230230120000.png", nullptr},                  // 30 February
        {"20240229235959.png", "2024-02-29T23:59:59"},    // a leap day
        {"20240105093060.jpg", nullptr},                  // second 60
        {"2024010509300a.jpg", nullptr},                  // a letter
        {"IMG_20240105_093000.jpg", nullptr},             // a camera prefix
        {"2024-01-05 093000.jpg", nullptr},               // hyphens and a blank
        {"20240105093000", "2024-01-05T09:30:00"},        // no extension
        {"20240105093000.tar.gz", nullptr},               // the stem keeps ".tar"
        {"holiday.jpg", nullptr},
    };
    QStringList names;
    for (const auto& each : cases)
        names.append(QString::fromUtf8(each.name));
    const std::optional<QStringList> python = pythonDates(names);
    for (qsizetype index = 0; index < names.size(); ++index) {
        const PreviewItem item{QUuid::createUuid(), named(names[index]), QString(), std::nullopt};
        const std::optional<QDateTime> date = item.date();
        const QString local = date ? date->toLocalTime().toString(Qt::ISODate) : QStringLiteral("none");
        const char* expected = cases[index].expected;
        EXPECT_EQ(local, expected ? QString::fromUtf8(expected) : QStringLiteral("none"))
            << cases[index].name;
        if (python) {
            EXPECT_EQ(local, python->value(index)) << cases[index].name << " (Python's reading)";
        }
        EXPECT_EQ(item.dateLabelKey(), date ? QStringLiteral("Created") : QStringLiteral("Date"))
            << cases[index].name;
    }
}

TEST(PreviewItem, TheDateAndItsLabelFallBackFromTheNameToCreationToModification) {
    const QDateTime created = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const struct {
        const char* name;
        std::optional<QDateTime> createdAt;
        std::optional<QDateTime> modifiedAt;
        std::optional<QDateTime> date;
        const char* label;
    } cases[] = {
        {"note.txt", created, modified, created, "Created"},
        {"note.txt", std::nullopt, modified, modified, "Modified"},
        {"note.txt", std::nullopt, std::nullopt, std::nullopt, "Date"},
        {"20240105093000.jpg", std::nullopt, modified,
         QDateTime(QDate(2024, 1, 5), QTime(9, 30), QTimeZone::systemTimeZone()), "Created"},
    };
    for (const auto& each : cases) {
        MTPObject object = named(QString::fromUtf8(each.name));
        object.createdAt = each.createdAt;
        object.modifiedAt = each.modifiedAt;
        const PreviewItem item{QUuid::createUuid(), object, QString(), std::nullopt};
        EXPECT_EQ(item.date(), each.date) << each.name;
        EXPECT_EQ(item.dateLabelKey(), QString::fromUtf8(each.label)) << each.name;
    }
}

TEST(PreviewItem, TheFileTypeIsTheLastExtensionInCapitals) {
    kestrune::testing::useEnglishInterface();
    const struct {
        const char* name;
        const char* type;
    } cases[] = {{"clip.mp4", "MP4"}, {"photo.jpeg", "JPEG"}, {"backup.tar.gz", "GZ"}, {"README", "File"}};
    for (const auto& each : cases)
        EXPECT_EQ((PreviewItem{{}, named(QString::fromUtf8(each.name)), {}, {}}.fileType()),
                  QString::fromUtf8(each.type))
            << each.name;
}

TEST(PreviewItem, ThePixelSizeIsReadFromStillImagesAsStored) {
    QTemporaryDir folder;
    QImage landscape(40, 30, QImage::Format_RGB32);
    landscape.fill(Qt::darkCyan);
    const QString png = folder.filePath(QStringLiteral("copy.png"));
    ASSERT_TRUE(landscape.save(png, "PNG"));
    // A landscape photo stored with a tag that turns it upright.
    const QString turned = folder.filePath(QStringLiteral("turned.jpg"));
    QFile photo(turned);
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.write(kestrune::testing::turnedPhoto(40, 30));
    photo.close();
    const QString garbage = folder.filePath(QStringLiteral("garbage.jpg"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    file.close();

    const struct {
        const char* deviceName;
        QString copy;
        std::optional<PreviewPixelSize> size;
    } cases[] = {
        {"SHOT.PNG", png, PreviewPixelSize{40, 30}},
        {"turned.jpg", turned, PreviewPixelSize{40, 30}},
        {"clip.mp4", png, std::nullopt}, // the device name decides, not the bytes
        {"noextension", png, std::nullopt},
        {"broken.jpg", garbage, std::nullopt},
        {"gone.png", folder.filePath(QStringLiteral("missing.png")), std::nullopt},
    };
    for (const auto& each : cases)
        EXPECT_EQ(PreviewItem::readPixelSize(named(QString::fromUtf8(each.deviceName)), each.copy), each.size)
            << each.deviceName;
}

TEST(PreviewItem, ItemsOfTheSameFileMadeTwiceDiffer) {
    const MTPObject object = named(QStringLiteral("a.png"));
    const PreviewItem first{QUuid::createUuid(), object, QStringLiteral("/tmp/a.png"),
                            PreviewPixelSize{1, 1}};
    PreviewItem second = first;
    EXPECT_EQ(first, second);
    second.id = QUuid::createUuid();
    EXPECT_NE(first, second);
}

TEST(PreviewItem, PicturesAndFilmsAreToldByTheirExtensionInAnyCase) {
    for (const char* name : {"a.jpg", "a.JPEG", "a.png", "a.heic", "a.Gif"})
        EXPECT_TRUE(isPreviewableImage(named(QString::fromUtf8(name)))) << name;
    for (const char* name : {"a.mp4", "a.MOV", "a.m4v"})
        EXPECT_TRUE(isPreviewableVideo(named(QString::fromUtf8(name)))) << name;
    for (const char* name : {"a.txt", "jpg", "a.mp4.part", "a.webp"}) {
        EXPECT_FALSE(isPreviewableImage(named(QString::fromUtf8(name)))) << name;
        EXPECT_FALSE(isPreviewableVideo(named(QString::fromUtf8(name)))) << name;
    }
}

} // namespace

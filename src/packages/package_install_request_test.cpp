/*
 * Checks how package names are classified, how packages are grouped and warned about, and what
 * PackageInstallRequest::make accepts. The classification, grouping and warning tests never touch
 * the disk: package builds a LocalPackage from a name through the real classify, and requestOf
 * wraps a list of them without going through make. The making tests use a fixture with a temporary
 * folder and a fixed set of storages, because make reads real files. Expected texts are English,
 * so the tests that compare them switch the interface language first.
 */
#include "base/file_system.h"
#include "connection/connection_test_support.h"
#include "packages/package_install_request.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Kind = SwitchPackageKind;

// The default access of 0 is the value that isSuitableDestination requires; any other value makes
// the storage unfit as a destination.
MTPStorage storage(quint32 id, const char* description, quint16 access = 0) {
    MTPStorage result;
    result.id = id;
    result.accessCapability = access;
    result.description = QString::fromUtf8(description);
    return result;
}

// Nothing exists at the path, so sourceFingerprint stays empty. Kind, title ID and key are taken
// from classify and not typed in, so a change to classification also shows up in the grouping and
// warning tests.
LocalPackage package(const QString& name, quint64 size = 100,
                     const QString& folder = QStringLiteral("/chosen")) {
    const PackageInstallRequest::Classification classification = PackageInstallRequest::classify(name);
    LocalPackage result;
    result.path = folder + QLatin1Char('/') + name;
    result.size = size;
    result.kind = classification.kind;
    result.titleID = classification.titleID;
    result.groupKey = classification.groupKey;
    return result;
}

// The request has a null id and no destinations, which groups, totalSize and the warnings tests
// here do not need.
PackageInstallRequest requestOf(const QList<LocalPackage>& packages) {
    PackageInstallRequest request;
    request.packages = packages;
    return request;
}

TEST(PackageClassification, KindTitleIDAndGroupKeyFromTheFileName) {
    struct Case {
        const char* name;
        Kind kind;
        std::optional<QString> titleID;
        const char* key;
    };
    // Shared by the rows whose own ID equals the family key, which is the case when the low 13
    // bits are zero.
    const QString id = QStringLiteral("0100ABCD12340000");
    const QList<Case> cases = {
        {"Super Game [0100ABCD12340000][v0].nsp", Kind::base, id, "0100ABCD12340000"},
        {"Super Game [0100abcd12340800][v131072].nsz", Kind::update, QStringLiteral("0100ABCD12340800"),
         "0100ABCD12340000"},
        {"Super Game [0100ABCD12341001].nsp", Kind::dlc, QStringLiteral("0100ABCD12341001"),
         "0100ABCD12340000"},
        // Low 13 bits 0x400: neither base, update nor DLC, but the same family.
        {"Super Game [0100ABCD12340400].nsp", Kind::unknown, QStringLiteral("0100ABCD12340400"),
         "0100ABCD12340000"},
        {"Super Game [0100ABCD12341FFF].xci", Kind::dlc, QStringLiteral("0100ABCD12341FFF"),
         "0100ABCD12340000"},
        // A title ID decides alone: the keyword is not read.
        {"[0100ABCD12340000] (Update).nsp", Kind::base, id, "0100ABCD12340000"},
        {"Super Game v2 (Update).nsp", Kind::update, std::nullopt, "super"},
        // The update words are tested before the base words; nothing is left of the name.
        {"game-update.nsp", Kind::update, std::nullopt, "game-update"},
        {"Super Game Add-On.nsp", Kind::dlc, std::nullopt, "super"},
        {"Super Game DLC Pack.nsp", Kind::dlc, std::nullopt, "super pack"},
        // The underscore is a word character: "game" is no word of its own there, "base" in brackets is.
        {"Super_Game_[Base].nsp", Kind::base, std::nullopt, "super game"},
        {"Updates.nsp", Kind::unknown, std::nullopt, "updates"},
        {"Disc.XCI", Kind::base, std::nullopt, "disc"},
        {"Disc.xcz", Kind::base, std::nullopt, "disc"},
        {"Disc.nsz", Kind::unknown, std::nullopt, "disc"},
        // 17 digits, and the "e" of "Game" makes a run of 17: no title ID in either.
        {"Title 0100ABCD123400001.nsp", Kind::unknown, std::nullopt, "title 0100abcd123400001"},
        {"Game0100ABCD12340000.nsp", Kind::unknown, std::nullopt, "game0100abcd12340000"},
        {"Patch.nsp", Kind::update, std::nullopt, "patch"},
    };
    for (const Case& test : cases) {
        // Names the row in a failure message, since all rows share the same three expectations.
        SCOPED_TRACE(test.name);
        const PackageInstallRequest::Classification classification =
            PackageInstallRequest::classify(QString::fromUtf8(test.name));
        EXPECT_EQ(classification.kind, test.kind);
        EXPECT_EQ(classification.titleID, test.titleID);
        EXPECT_EQ(classification.groupKey, QString::fromUtf8(test.key));
    }
}

TEST(PackageGrouping, FamiliesByDisplayNameInFinderOrderAndKindsThenNamesWithin) {
    // The files are deliberately out of order, with a DLC first and the base last, so the expected
    // order can only come from sorting. The Add-On file has no title ID; its name reduces to
    // "super", which puts it in a group of its own.
    const PackageInstallRequest request = requestOf({
        package(QStringLiteral("Super Game DLC 10 [0100ABCD1234100A].nsp")),
        package(QStringLiteral("Super Game Add-On.nsp")),
        package(QStringLiteral("Super Game [0100ABCD12340800].nsp")),
        package(QStringLiteral("Super Game DLC 9 [0100ABCD12341009].nsp")),
        package(QStringLiteral("Super Game [0100ABCD12340000].nsp")),
    });
    const QList<SwitchPackageGroup> groups = request.groups();
    ASSERT_EQ(groups.size(), 2);
    // The family's name comes from the first file chosen, here a DLC; digits sort before letters.
    EXPECT_EQ(groups[0].key, QStringLiteral("0100ABCD12340000"));
    // 0100ABCD1234100A is the ID of the DLC chosen first, while the group's key above is the
    // family's 0100ABCD12340000.
    EXPECT_EQ(groups[0].displayName, QStringLiteral("0100ABCD1234100A"));
    EXPECT_EQ(groups[1].displayName, QStringLiteral("super"));
    QStringList names;
    for (const LocalPackage& member : groups[0].packages)
        names.append(member.fileName());
    // Kind outranks name, so base and update precede both DLCs. Between the DLCs, 9 comes before
    // 10: the numbers are compared as numbers, where plain text order would put "10" first.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Super Game [0100ABCD12340000].nsp"),
                                  QStringLiteral("Super Game [0100ABCD12340800].nsp"),
                                  QStringLiteral("Super Game DLC 9 [0100ABCD12341009].nsp"),
                                  QStringLiteral("Super Game DLC 10 [0100ABCD1234100A].nsp")}));
    // Five packages of the default 100 bytes each. The total covers both groups.
    EXPECT_EQ(request.totalSize(), 500u);
    EXPECT_TRUE(requestOf({}).groups().isEmpty());
}

TEST(PackageWarnings, DuplicatesThenEachGroupThenSeveralGroups) {
    // The expected titles and messages below are the English texts, so the language must be fixed
    // before any warning is built.
    testing::useEnglishInterface();
    using Texts = QList<QPair<QString, QString>>;
    struct Case {
        const char* label;
        QList<LocalPackage> packages;
        Texts expected;
    };
    // The name is the same on every call; size and folder vary, which separates true duplicates
    // from files that merely share a name.
    const auto base = [](quint64 size = 100, const char* folder = "/a") {
        return package(QStringLiteral("Alpha [0100000000010000].nsp"), size, QString::fromUtf8(folder));
    };
    const QString alpha = QStringLiteral("0100000000010000");
    // Two files with one name but 100 and 101 bytes are no duplicates, yet they are still two base
    // packages of one family, so this warning appears by itself.
    const QPair<QString, QString> twoBases{QStringLiteral("Multiple Base game packages"),
                                           alpha +
                                               QStringLiteral(" contains 2 candidates of the same type.")};
    // Several rows rest on how names reduce. "Game.nsp" and "game.NSP" are both base by keyword,
    // and since nothing is left once "game" is removed, both fall back to the key "game". "Mystery
    // v2.nsp" loses its version tag and joins "mystery". A lone update is named by its own ID,
    // 0100000000010800, because the first file names the group. In the last row the general
    // warning about several groups follows the one for "beta".
    const QList<Case> cases = {
        {"nothing", {}, {}},
        {"one base", {base()}, {}},
        {"base and update", {base(), package(QStringLiteral("Alpha [0100000000010800].nsp"))}, {}},
        {"same name in another case and size",
         {package(QStringLiteral("Game.nsp"), 7, QStringLiteral("/a")),
          package(QStringLiteral("game.NSP"), 7, QStringLiteral("/b"))},
         {{QStringLiteral("Possible duplicate packages"),
           QStringLiteral("2 files have the same name and byte size as “Game.nsp”.")},
          {QStringLiteral("Multiple Base game packages"),
           QStringLiteral("game contains 2 candidates of the same type.")}}},
        {"same name, other sizes", {base(100), base(101, "/b")}, {twoBases}},
        {"three copies",
         {base(), base(100, "/b"), base(100, "/c")},
         {{QStringLiteral("Possible duplicate packages"),
           QStringLiteral("3 files have the same name and byte size as “Alpha [0100000000010000].nsp”.")},
          {QStringLiteral("Multiple Base game packages"),
           alpha + QStringLiteral(" contains 3 candidates of the same type.")}}},
        {"update alone",
         {package(QStringLiteral("Alpha [0100000000010800].nsp"))},
         {{QStringLiteral("Base package is not in this set"),
           QStringLiteral("0100000000010800 contains an update or DLC without a base package.")}}},
        {"DLC alone",
         {package(QStringLiteral("Beta DLC.nsp"))},
         {{QStringLiteral("Base package is not in this set"),
           QStringLiteral("beta contains an update or DLC without a base package.")}}},
        {"two updates and a base",
         {base(), package(QStringLiteral("Alpha [0100000000010800].nsp")),
          package(QStringLiteral("Alpha v2 [0100000000010800].nsp"))},
         {{QStringLiteral("Multiple Update packages"),
           alpha + QStringLiteral(" contains 2 candidates of the same type.")}}},
        {"only unknown files",
         {package(QStringLiteral("Mystery.nsp")), package(QStringLiteral("Mystery v2.nsp"))},
         {{QStringLiteral("Package type could not be confirmed"),
           QStringLiteral("Kestrune classified 2 packages in mystery as unknown.")}}},
        {"one unknown file",
         {package(QStringLiteral("Mystery.nsp"))},
         {{QStringLiteral("Package type could not be confirmed"),
           QStringLiteral("Kestrune classified 1 package in mystery as unknown.")}}},
        {"two titles, one without base",
         {package(QStringLiteral("Beta DLC.nsp")), base()},
         {{QStringLiteral("Base package is not in this set"),
           QStringLiteral("beta contains an update or DLC without a base package.")},
          {QStringLiteral("Several title groups selected"),
           QStringLiteral("Kestrune found 2 related package groups.")}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        Texts texts;
        // Titles and messages are collected in the order returned, so the comparison after the
        // loop also catches a missing, extra or misplaced warning.
        for (const ReliabilityWarning& warning : requestOf(test.packages).packageWarnings()) {
            EXPECT_EQ(warning.kind, ReliabilityWarning::Kind::dbiPackageSet);
            // None of these warnings offers a recovery, but each must carry a solution text.
            EXPECT_FALSE(warning.recovery.has_value());
            EXPECT_FALSE(warning.solution.isEmpty());
            texts.append({warning.title, warning.message});
        }
        EXPECT_EQ(texts, test.expected);
    }
}

TEST(PackageWarnings, EveryReadGivesTheSameTextsWithFreshIdentifiers) {
    const PackageInstallRequest request =
        requestOf({package(QStringLiteral("Alpha [0100000000010800].nsp"))});
    const QList<ReliabilityWarning> first = request.packageWarnings();
    const QList<ReliabilityWarning> second = request.packageWarnings();
    // The sizes are asserted, not just expected, because the lines below index the first element
    // and must not run on an empty list.
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(first[0].message, second[0].message);
    // Identifiers differ between reads of an unchanged request, so two warnings have to be matched
    // by their text and not by id.
    EXPECT_NE(first[0].id, second[0].id);
}

// Supplies real files and storages to make. GoogleTest builds a new fixture for each test, so each
// gets an empty folder, which QTemporaryDir removes afterwards.
class PackageRequestMaking : public ::testing::Test {
protected:
    void SetUp() override { testing::useEnglishInterface(); }
    // Returns the full path of a file holding exactly size bytes. The QFile is closed when it goes
    // out of scope, so the contents are written out before make measures them. EXPECT is used
    // because the ASSERT macros need a function returning void.
    QString write(const QString& name, qint64 size = 10) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        return path;
    }
    // Runs make and hands back the exception of the type asked for; an exception of another type
    // passes through and fails the test.
    template <typename Error>
    static Error refusal(const QStringList& paths, const QList<MTPStorage>& storages) {
        try {
            PackageInstallRequest::make(paths, storages);
        } catch (const Error& error) {
            return error;
        }
        ADD_FAILURE() << "no refusal";
        // There is no Error to return when make succeeds, so the test is ended by throwing.
        throw std::logic_error("no refusal");
    }

    QTemporaryDir folder;
    // Two of the four qualify. Storage 1 is not an install storage, and storage 4 is one but has
    // access 1; 3 and 5 remain.
    const QList<MTPStorage> storages{storage(1, "1: SD Card"), storage(3, "3: SD Card install"),
                                     storage(4, "NAND install", 1), storage(5, "NAND install")};
};

TEST_F(PackageRequestMaking, KeepsWritableInstallStoragesAndMeasuresEveryFileInOrder) {
    // The upper-case extension checks that the format test ignores letter case. The next file has
    // a cartridge extension but an ID ending in 0800, so it must come out as an update.
    const QString upper = write(QStringLiteral("GAME [0100ABCD12340000].NSP"), 12);
    const QString update = write(QStringLiteral("Game [0100ABCD12340800].xcz"), 5);
    const PackageInstallRequest request = PackageInstallRequest::make({upper, update}, storages);
    ASSERT_EQ(request.destinations.size(), 2);
    // The ids 3 and 5 keep the order of the storage list.
    EXPECT_EQ(request.destinations[0].id, 3u);
    EXPECT_EQ(request.destinations[1].id, 5u);
    ASSERT_EQ(request.packages.size(), 2);
    EXPECT_EQ(request.packages[0].path, upper);
    EXPECT_EQ(request.packages[0].size, 12u);
    EXPECT_EQ(request.packages[1].kind, Kind::update);
    ASSERT_TRUE(request.packages[1].sourceFingerprint.has_value());
    // The fingerprint was read from the file during make and still matches, as nothing has written
    // to the file since.
    EXPECT_TRUE(request.packages[1].sourceFingerprint->matchesCurrentItem(update));
    EXPECT_FALSE(request.binding.has_value());
    EXPECT_FALSE(request.id.isNull());
    // An empty choice is no error as long as a destination exists; it gives a request without
    // packages.
    EXPECT_TRUE(PackageInstallRequest::make({}, storages).packages.isEmpty());
}

TEST_F(PackageRequestMaking, OneItemThatIsNoPackageFileRefusesTheWholeChoice) {
    const QString good = write(QStringLiteral("good.nsp"));
    // A folder with a valid extension shows that the name alone is not enough: the entry must be a
    // regular file.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Folder.nsp")));
    const QString link = folder.filePath(QStringLiteral("link.nsp"));
    // The link points to an acceptable file and has a valid extension, so it can be refused only
    // for being a link.
    ASSERT_TRUE(QFile::link(good, link));
    struct Case {
        QString path;
        const char* named;
    };
    // Covers a folder, a wrong extension, a name that is just "nsp" without a dot, and a symbolic
    // link.
    const QList<Case> cases = {
        {folder.filePath(QStringLiteral("Folder.nsp")), "Folder.nsp"},
        {write(QStringLiteral("game.zip")), "game.zip"},
        {write(QStringLiteral("nsp")), "nsp"},
        {link, "link.nsp"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.named);
        // The good file comes first in the list, so make has already accepted one package when it
        // meets the bad one and must still give up the whole request. The refusal names the bad
        // item.
        const PackageValidationError error = refusal<PackageValidationError>({good, test.path}, storages);
        EXPECT_EQ(error.errorCase(), PackageValidationError::Case::unsupportedFile);
        EXPECT_EQ(error.errorDescription(),
                  QStringLiteral("Unsupported or unreadable package: ") + QString::fromUtf8(test.named));
    }
    // A missing file has a valid extension here and is reported as the system's error, not as an
    // unsupported package, because lstat fails before the type and extension are checked.
    const FileSystemError missing =
        refusal<FileSystemError>({good, folder.filePath(QStringLiteral("gone.nsp"))}, storages);
    EXPECT_EQ(missing.code(), ENOENT);
}

TEST_F(PackageRequestMaking, WithoutAWritableInstallStorageNoFileIsLookedAt) {
    // The path does not exist on purpose. If make looked at it, lstat would fail and a
    // FileSystemError would escape refusal, so getting noDestination proves that the storages are
    // checked first.
    const QStringList missing{folder.filePath(QStringLiteral("gone.nsp"))};
    // Tries both an empty list and a list in which no storage qualifies: one is not for
    // installing, the other has access 1.
    for (const QList<MTPStorage>& without :
         {QList<MTPStorage>{}, QList<MTPStorage>{storage(1, "SD Card"), storage(4, "NAND install", 1)}}) {
        const PackageValidationError error = refusal<PackageValidationError>(missing, without);
        EXPECT_EQ(error.errorCase(), PackageValidationError::Case::noDestination);
        EXPECT_EQ(error.errorDescription(),
                  QStringLiteral("DBI did not expose a writable install destination."));
    }
}

} // namespace
} // namespace kestrune

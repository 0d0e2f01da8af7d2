/*
 * Runs the validator on real package folders built below a temporary folder. Most cases come from
 * tables: each row builds a fresh tree with a fault or an edge case in it, and the loop compares
 * the refusal's case and payload or the described package. Since the validator stops at its first
 * fault, the rows also pin the order of its checks. Digests are compared with those of the
 * sha256sum program, so that tool must be installed. Links, pipes and names differing only in case
 * need a POSIX, case-sensitive file system.
 */
#include "base/file_system.h"
#include "testing/local_test_files.h"
#include "translations/core/translation_package_validator.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {
namespace {

namespace validator = TranslationPackageValidator;
using Case = TranslationPackageError::Case;
using ::testing::ElementsAre;

const QString titleA = QStringLiteral("0100ABCD12345000");
const QString titleB = QStringLiteral("0100ABCD12346000");
// Ends in a slash so that file names can be appended directly; the row that needs the folder
// itself chops it off.
const QString inA = QStringLiteral("atmosphere/contents/0100ABCD12345000/");
const QString inB = QStringLiteral("atmosphere/contents/0100ABCD12346000/");

// A package folder built by the test, below a private temporary folder.
class PackageTree {
public:
    PackageTree() { EXPECT_TRUE(dir_.isValid()); }

    // The canonical path matters: the validator refuses a link anywhere above the package, so a
    // temporary folder reached through a link would make each tree fail for the wrong reason.
    QString path(const QString& relative = {}) const {
        const QString root = QDir(dir_.path()).canonicalPath() + QStringLiteral("/package");
        return relative.isEmpty() ? root : root + u'/' + relative;
    }
    // Returns the tree so that calls can be chained. The builders are const because they change
    // the disk and not the object.
    const PackageTree& write(const QString& relative, const QByteArray& bytes) const {
        testing::writeFile(path(relative), bytes);
        return *this;
    }
    const PackageTree& folder(const QString& relative) const {
        QDir().mkpath(path(relative));
        return *this;
    }
    // The target is not checked, so a dangling link can be made as well. Missing parent folders
    // are created first, since symlink does not do that.
    const PackageTree& link(const QString& relative, const QString& target) const {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        EXPECT_EQ(
            ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(relative)).constData()),
            0);
        return *this;
    }
    const PackageTree& fifo(const QString& relative) const {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        EXPECT_EQ(::mkfifo(QFile::encodeName(path(relative)).constData(), 0600), 0);
        return *this;
    }
    // Written to the package root under the exact name the validator looks for.
    const PackageTree& manifest(const char* text) const {
        return write(QStringLiteral("kestrune-package.json"), text);
    }
    // The usual package: one title with one file.
    const PackageTree& plain() const { return write(inA + QStringLiteral("romfs/msg.bin"), "hello"); }

private:
    QTemporaryDir dir_;
};

// Gives nothing when the call succeeds. An exception of another type is not caught and fails the
// test, so a FileSystemError cannot pass for a refusal.
std::optional<TranslationPackageError> refusalOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const TranslationPackageError& error) {
        return error;
    }
    return std::nullopt;
}

// An independent second opinion on the digests. The program prints 64 hexadecimal characters
// before the file name, and a limit of -1 waits until it has finished.
QString sha256sum(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {path});
    EXPECT_TRUE(process.waitForFinished(-1));
    return QString::fromLatin1(process.readAllStandardOutput().left(64));
}

TEST(TranslationPackageValidator, RefusalsNameTheFirstFault) {
    struct Refusal {
        const char* name;
        // Runs on an existing, empty package folder.
        std::function<void(const PackageTree&)> build;
        Case expected;
        // Taken as it is, except that "@" starts a path inside the package folder; nullptr: any text.
        const char* payload = nullptr;
        // Empty by default, in which case the titles found in the package are the permitted ones.
        QStringList expectedIDs = {};
        std::optional<QString> gameVersion = std::nullopt;
        const char* chosen = ""; // below the package folder
    };
    // Adds the manifest to the usual package, so the manifest is the one thing that can be at
    // fault. Capturing the pointer by value is enough, because string literals live as long as the
    // program.
    const auto manifestWith = [](const char* text) {
        return [text](const PackageTree& tree) { tree.plain().manifest(text); };
    };
    // Payloads come in two forms. Refusals from the link checks and the title listing name the
    // absolute path, written with "@"; most of those from the walk name the path relative to the
    // package folder.
    const Refusal cases[] = {
        {"no atmosphere folder", [](const PackageTree& tree) { tree.folder(QStringLiteral("other")); },
         Case::unsupportedEntry, "@atmosphere"},
        {"contents is a file",
         [](const PackageTree& tree) { tree.write(QStringLiteral("atmosphere/contents"), "x"); },
         Case::missingAtmosphere, ""},
        {"no contents folder",
         [](const PackageTree& tree) { tree.folder(QStringLiteral("atmosphere/exefs")); },
         Case::missingAtmosphere, ""},
        {"the atmosphere folder is a link",
         [](const PackageTree& tree) {
             // The target is a complete package, so being a link is the sole reason for the
             // refusal.
             tree.write(QStringLiteral("real/atmosphere/contents/0100ABCD12345000/a.bin"), "a")
                 .link(QStringLiteral("atmosphere"), tree.path(QStringLiteral("real/atmosphere")));
         },
         Case::unsupportedEntry, "@atmosphere"},
        {"the package is reached through a linked folder",
         [](const PackageTree& tree) {
             // The chosen folder is "alias/atmosphere", which is no link itself. The refusal names
             // its parent "alias", which the check on the parent meets first.
             tree.write(QStringLiteral("real/atmosphere/contents/0100ABCD12345000/a.bin"), "a")
                 .link(QStringLiteral("alias"), tree.path(QStringLiteral("real")));
         },
         Case::unsupportedEntry,
         "@alias",
         {},
         std::nullopt,
         "alias/atmosphere"},
        {"contents is a link to a folder",
         [](const PackageTree& tree) {
             // Following the link finds a folder, so this is not missingAtmosphere; the link check
             // right after it refuses the entry.
             tree.write(QStringLiteral("elsewhere/0100ABCD12345000/a.bin"), "a")
                 .link(QStringLiteral("atmosphere/contents"), tree.path(QStringLiteral("elsewhere")));
         },
         Case::unsupportedEntry, "@atmosphere/contents"},
        {"a title folder is a link",
         [](const PackageTree& tree) {
             // Without chopping the slash, the builder would take the title folder for the link's
             // parent and create it as a real folder.
             tree.write(QStringLiteral("elsewhere/a.bin"), "a")
                 .link(inA.chopped(1), tree.path(QStringLiteral("elsewhere")));
         },
         Case::unsupportedEntry, "@atmosphere/contents/0100ABCD12345000"},
        {"a link inside a title folder",
         [](const PackageTree& tree) {
             // The walk refuses this one, yet the payload is absolute: the link check runs before
             // the relative path is worked out. In byte order "alias.bin" also comes before
             // "msg.bin", so it is the first file met.
             tree.plain().link(inA + QStringLiteral("romfs/alias.bin"),
                               tree.path(inA + QStringLiteral("romfs/msg.bin")));
         },
         Case::unsupportedEntry, "@atmosphere/contents/0100ABCD12345000/romfs/alias.bin"},
        {"a FIFO inside a title folder",
         [](const PackageTree& tree) { tree.plain().fifo(inA + QStringLiteral("romfs/pipe")); },
         Case::unsupportedEntry, "atmosphere/contents/0100ABCD12345000/romfs/pipe"},
        {"a file directly in contents",
         [](const PackageTree& tree) {
             // Found while the title folders are listed, where the type is tested before the name.
             // The same file one level higher, in the next row, gets as far as the walk and is an
             // unexpectedFile there.
             tree.plain().write(QStringLiteral("atmosphere/contents/.DS_Store"), "x");
         },
         Case::unsupportedEntry, "@atmosphere/contents/.DS_Store"},
        {"a file directly in the atmosphere folder",
         [](const PackageTree& tree) { tree.plain().write(QStringLiteral("atmosphere/.DS_Store"), "x"); },
         Case::unexpectedFile, "atmosphere/.DS_Store"},
        {"Finder's folder file inside a title folder",
         [](const PackageTree& tree) { tree.plain().write(inA + QStringLiteral(".DS_Store"), "x"); },
         Case::unsupportedEntry, "atmosphere/contents/0100ABCD12345000/.DS_Store"},
        {"a resource-fork companion deep inside a title folder",
         [](const PackageTree& tree) { tree.plain().write(inA + QStringLiteral("romfs/._msg.bin"), "x"); },
         Case::unsupportedEntry, "atmosphere/contents/0100ABCD12345000/romfs/._msg.bin"},
        {"a folder beside contents",
         [](const PackageTree& tree) { tree.plain().folder(QStringLiteral("atmosphere/exefs")); },
         Case::unexpectedFile, "atmosphere/exefs"},
        {"a title folder of 15 digits",
         [](const PackageTree& tree) {
             // One digit short, so it fails the length test during the title listing, before any
             // file is hashed.
             tree.write(QStringLiteral("atmosphere/contents/0100ABCD1234500/a"), "a");
         },
         Case::unexpectedFile, "@atmosphere/contents/0100ABCD1234500"},
        {"a title folder of 17 digits",
         [](const PackageTree& tree) {
             tree.write(QStringLiteral("atmosphere/contents/0100ABCD123450000/a"), "a");
         },
         Case::unexpectedFile, "@atmosphere/contents/0100ABCD123450000"},
        {"a title folder with a letter past F",
         [](const PackageTree& tree) {
             // The right length, but "G" lies just past the last hexadecimal digit.
             tree.write(QStringLiteral("atmosphere/contents/0100ABCD1234500G/a"), "a");
         },
         Case::unexpectedFile, "@atmosphere/contents/0100ABCD1234500G"},
        {"a second title that was not asked for",
         [](const PackageTree& tree) { tree.plain().write(inB + QStringLiteral("b.bin"), "b"); },
         Case::unexpectedFile,
         "atmosphere/contents/0100ABCD12346000",
         {QStringLiteral("0100abcd12345000")}},
        {"the expected title is missing",
         [](const PackageTree& tree) { tree.plain(); },
         Case::missingTitleID,
         "0100ABCD12346000",
         {QStringLiteral("0100abcd12346000")}},
        {"one of two expected titles is missing",
         [](const PackageTree& tree) { tree.plain(); },
         Case::missingTitleID,
         "0100ABCD12345000, 0100ABCD12346000",
         {titleB, titleA}},
        {"an empty contents folder",
         [](const PackageTree& tree) { tree.folder(QStringLiteral("atmosphere/contents")); },
         Case::missingTitleID, ""},
        {"a title folder without files",
         [](const PackageTree& tree) { tree.folder(inA + QStringLiteral("romfs")); }, Case::noFiles, ""},
        {"a capitalised Contents beside contents (case-sensitive volume)",
         [](const PackageTree& tree) {
             // "Contents" sorts before "contents", so the walk enters it first. Its title ID is a
             // permitted one, and just the spelling of the folder above makes it fail.
             tree.plain().write(QStringLiteral("atmosphere/Contents/0100ABCD12345000/x.bin"), "x");
         },
         Case::unexpectedFile, "atmosphere/Contents/0100ABCD12345000"},
        {"two names that differ only in case",
         [](const PackageTree& tree) { tree.plain().write(inA + QStringLiteral("romfs/MSG.bin"), "x"); },
         Case::unsupportedEntry, "atmosphere/contents/0100ABCD12345000/romfs/msg.bin"},
        {"two names that differ only in composition",
         [](const PackageTree& tree) {
             // One name is "e" followed by a combining accent, the other the single character "é";
             // they look the same and share a key. The first starts with byte 65 and the second
             // with C3 in hexadecimal, so the second is visited later and named.
             tree.write(inA + QString::fromUtf8("e\xCC\x81.bin"), "d")
                 .write(inA + QString::fromUtf8("\xC3\xA9.bin"), "c");
         },
         Case::unsupportedEntry, "atmosphere/contents/0100ABCD12345000/\xC3\xA9.bin"},
        {"a manifest that is not JSON", manifestWith("{"), Case::malformedManifest},
        {"a manifest that is an array", manifestWith("[]"), Case::malformedManifest},
        {"a negative size", manifestWith(R"({"files":[{"path":"x","bytes":-1}]})"), Case::malformedManifest},
        {"a fractional size", manifestWith(R"({"files":[{"path":"x","bytes":1.5}]})"),
         Case::malformedManifest},
        {"titleIds as one string", manifestWith(R"({"titleIds":"0100ABCD12345000"})"),
         Case::malformedManifest},
        {"a file entry without a path", manifestWith(R"({"files":[{"bytes":5}]})"), Case::malformedManifest},
        {"titleIds naming another title", manifestWith(R"({"titleIds":["0100ABCD12346000"]})"),
         Case::malformedManifest, "titleIds do not match the package contents"},
        {"an empty version", manifestWith(R"({"version":""})"), Case::malformedManifest,
         "version must not be empty"},
        {"an empty file list", manifestWith(R"({"files":[]})"), Case::unexpectedFile,
         "atmosphere/contents/0100ABCD12345000/romfs/msg.bin"},
        {"an entry for a file that is not there",
         manifestWith(R"({"files":[{"path":"atmosphere/contents/0100ABCD12345000/romfs/msg.bin"},
                                   {"path":"atmosphere/contents/0100ABCD12345000/romfs/gone.bin"}]})"),
         Case::manifestFileMismatch, "atmosphere/contents/0100ABCD12345000/romfs/gone.bin"},
        {"two entries that differ only in case",
         manifestWith(R"({"files":[{"path":"atmosphere/contents/0100ABCD12345000/romfs/msg.bin"},
                                   {"path":"Atmosphere/contents/0100abcd12345000/romfs/msg.bin"}]})"),
         Case::manifestFileMismatch, "Atmosphere/contents/0100abcd12345000/romfs/msg.bin"},
        {"an unsafe entry path", manifestWith(R"({"files":[{"path":"atmosphere//msg.bin"}]})"),
         Case::unsafePath, "atmosphere//msg.bin"},
        {"a wrong declared size",
         manifestWith(
             R"({"files":[{"path":"atmosphere/contents/0100ABCD12345000/romfs/msg.bin","bytes":4}]})"),
         Case::manifestFileMismatch, "atmosphere/contents/0100ABCD12345000/romfs/msg.bin"},
        {"a wrong declared digest",
         manifestWith(
             R"({"files":[{"path":"atmosphere/contents/0100ABCD12345000/romfs/msg.bin","sha256":"00"}]})"),
         Case::hashMismatch, "atmosphere/contents/0100ABCD12345000/romfs/msg.bin"},
        {"a game version the package does not list",
         manifestWith(R"({"compatibleGameVersions":["1.0.0"]})"),
         Case::incompatibleVersion,
         "1.0.1",
         {},
         QStringLiteral("1.0.1")},
        {"a manifest that links to a file",
         [](const PackageTree& tree) {
             // The target holds a valid manifest, which shows that the link itself is refused and
             // not its content. readManifest turns that refusal into malformedManifest.
             tree.plain()
                 .write(QStringLiteral("real.json"), "{}")
                 .link(QStringLiteral("kestrune-package.json"), tree.path(QStringLiteral("real.json")));
         },
         Case::malformedManifest},
        {"a manifest that is a folder",
         [](const PackageTree& tree) { tree.plain().folder(QStringLiteral("kestrune-package.json")); },
         Case::malformedManifest},
    };
    for (const Refusal& test : cases) {
        PackageTree tree;
        // An empty relative path creates the package folder itself, so the builders and the
        // validator start from an existing root.
        tree.folder({});
        test.build(tree);
        const auto refusal = refusalOf([&] {
            validator::inspect(tree.path(QString::fromUtf8(test.chosen)), test.expectedIDs, test.gameVersion);
        });
        // Asserted, because the lines below dereference the refusal.
        ASSERT_TRUE(refusal) << test.name;
        EXPECT_EQ(refusal->errorCase(), test.expected)
            << test.name << ": " << refusal->englishDescription().toStdString();
        if (!test.payload)
            continue;
        const QString payload = QString::fromUtf8(test.payload);
        // "@atmosphere" becomes the absolute path of that entry in this row's tree, which is not
        // known until the temporary folder exists.
        EXPECT_EQ(refusal->payload(), payload.startsWith(u'@') ? tree.path(payload.mid(1)) : payload)
            << test.name;
    }
}

// Names the console's card refuses or would store otherwise stop the package before anything is
// planned, naming the entry and why; names it keeps pass.
TEST(TranslationPackageValidator, NamesTheConsoleRefusesAreRefusedWithTheEntryNamed) {
    struct Name {
        const char* name;
        // Can hold a folder as well, so that a bad folder name and a bad file name take the same
        // route.
        QString relative; // below the title folder
        // The refused entry below the title folder and a piece of the reason; none: the package passes.
        std::optional<QString> refused;
        QString why = {};
        // A backslash already makes the path unsafe on this computer's side.
        Case expected = Case::refusedName;
    };
    const auto text = [](const char* utf8) { return QString::fromUtf8(utf8); };
    // This computer takes 255 bytes in a name, MTP only 254 characters.
    const QString overLong = QString(251, u'a') + QStringLiteral(".bin");
    // One component of 255 characters, the longest this computer takes. The folder is refused on
    // its own, before the file in it is reached.
    const QString longFolder = QString(255, u'f');
    // 250 + 4 = 254 characters, exactly the limit, while the name above has 251 + 4 = 255 and is
    // one too long.
    const QString longName = QString(250, u'a') + QStringLiteral(".bin");
    const QString trimmed = QStringLiteral("spaces at the start and end");
    // The backslash row expects unsafePath because the relative path is checked before the
    // console's rules for names. In the row with "te:xt" the refusal names the folder and not the
    // file below it.
    const Name cases[] = {
        {"a colon", text("romfs/a:b.bin"), text("romfs/a:b.bin"), text("“:”")},
        {"a backslash", text("romfs/a\\b.bin"), text("romfs/a\\b.bin"), {}, Case::unsafePath},
        {"an asterisk", text("romfs/a*.bin"), text("romfs/a*.bin"), text("“*”")},
        {"a question mark", text("romfs/a?.bin"), text("romfs/a?.bin"), text("“?”")},
        {"a quotation mark", text("romfs/a\".bin"), text("romfs/a\".bin"), text("“\"”")},
        {"angle brackets", text("romfs/<a>.bin"), text("romfs/<a>.bin"), text("“<”, “>”")},
        {"a bar", text("romfs/a|b.bin"), text("romfs/a|b.bin"), text("“|”")},
        {"a control character", text("romfs/a\tb.bin"), text("romfs/a\tb.bin"), text("a control character")},
        {"a name of 255 characters", text("romfs/") + overLong, text("romfs/") + overLong, text("too long")},
        {"a trailing space", text("romfs/z.bin "), text("romfs/z.bin "), trimmed},
        {"a leading space", text("romfs/ z.bin"), text("romfs/ z.bin"), trimmed},
        {"a folder with a refused name", text("romfs/te:xt/msg.bin"), text("romfs/te:xt"), text("“:”")},
        {"a folder name too long", longFolder + text("/msg.bin"), longFolder, text("too long")},
        {"a long name that fits", text("romfs/") + longName, std::nullopt},
        {"spaces and accents inside", text("romfs/Menü Text (v2).bin"), std::nullopt},
    };
    for (const Name& test : cases) {
        SCOPED_TRACE(test.name);
        PackageTree tree;
        // The ordinary file beside the tested one means that a refusal, or its absence, depends on
        // the tested name alone.
        tree.write(inA + QStringLiteral("romfs/first.bin"), "first").write(inA + test.relative, "x");
        const auto refusal = refusalOf([&] { validator::inspect(tree.path(), {titleA}, std::nullopt); });
        // These rows keep the rules from growing too strict: the longest permitted name, and inner
        // spaces, accents and brackets, must still pass.
        if (!test.refused) {
            EXPECT_FALSE(refusal) << refusal->englishDescription().toStdString();
            continue;
        }
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->errorCase(), test.expected) << refusal->englishDescription().toStdString();
        // Payloads are relative to the package folder and keep the odd spaces and characters, so
        // the user can find the entry.
        EXPECT_EQ(refusal->payload(), inA + *test.refused);
        EXPECT_THAT(refusal->errorDescription().toStdString(),
                    ::testing::HasSubstr((inA + *test.refused).toStdString()));
        // The reason given by the session's own name rules must reach the final message along with
        // the path.
        EXPECT_THAT(refusal->errorDescription().toStdString(), ::testing::HasSubstr(test.why.toStdString()));
    }
}

TEST(TranslationPackageValidator, DescribesAPackageInFileManagerOrderWithItsDigests) {
    PackageTree tree;
    // 2 * 1048576 + 17 = 2097169 bytes, the size the manifest below declares for this file.
    const QByteArray large = testing::pattern(2 * 1024 * 1024 + 17); // crosses two chunk boundaries
    // Puts many lenient cases into one package that must pass: paths and title IDs in another
    // letter case, a digest in capitals, a blank package ID, null versions, an unknown key, an
    // empty file and a hidden one. The manifest does not list notes.txt, which does no harm
    // because the walk starts at the atmosphere folder.
    tree.write(inA + QStringLiteral("romfs/file10.bin"), large)
        .write(inA + QStringLiteral("romfs/file2.bin"), "two")
        .write(inA + QStringLiteral("romfs/File1.bin"), "")
        .write(QStringLiteral("atmosphere/contents/0100abcd12346000/.hidden"), "h")
        .write(QStringLiteral("notes.txt"), "beside the atmosphere folder: never enumerated")
        .manifest(
            R"({"packageId":"  \n ","version":" 1.2 ","titleIds":["0100abcd12346000","0100ABCD12345000"],
                      "compatibleGameVersions":null,"extra":{"ignored":true},
                      "files":[{"path":"atmosphere/contents/0100ABCD12345000/romfs/FILE10.bin","bytes":2097169},
                               {"path":"atmosphere/contents/0100abcd12345000/romfs/file2.bin",
                                "sha256":"3FC4CCFE745870E2C0D99F71F30FF0656C8DEDD41CC1D7D3D376B0DBE685E2F3"},
                               {"path":"atmosphere/contents/0100ABCD12345000/romfs/File1.bin"},
                               {"path":"atmosphere/contents/0100ABCD12346000/.hidden"}]})");

    // A game version is given, but the manifest lists none to compare it with.
    const TranslationPackagePreflightResult result =
        validator::inspect(tree.path(), {}, QStringLiteral("1.0.0"));
    QStringList paths;
    for (const TranslationPackageFile& file : result.files) {
        // Paths come back as spelled on disk, not as in the manifest, which writes "FILE10.bin";
        // otherwise the file could not be opened for the comparison on the next line.
        paths.append(file.relativePath);
        EXPECT_EQ(file.sha256, sha256sum(tree.path(file.relativePath))) << file.relativePath.toStdString();
    }
    // Numbers count as numbers and letter case is ignored within a folder: File1, file2, file10.
    // Plain byte order would put file10 before file2.
    EXPECT_THAT(paths,
                ElementsAre(inA + QStringLiteral("romfs/File1.bin"), inA + QStringLiteral("romfs/file2.bin"),
                            inA + QStringLiteral("romfs/file10.bin"),
                            QStringLiteral("atmosphere/contents/0100abcd12346000/.hidden")));
    // The manifest declares the same digest in capitals; the result holds the computed one in
    // lower case.
    EXPECT_EQ(result.files.at(1).sha256,
              QStringLiteral("3fc4ccfe745870e2c0d99f71f30ff0656c8dedd41cc1d7d3d376b0dbe685e2f3"));
    EXPECT_EQ(result.files.at(0).sha256,
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // Both are in upper case and sorted, although one folder on disk is spelled in lower case.
    EXPECT_THAT(result.titleIDs, ElementsAre(titleA, titleB));
    EXPECT_EQ(result.packageID, titleA + u'+' + titleB) << "a blank packageId falls back to the titles";
    // Unlike the package ID, the version keeps its surrounding spaces.
    EXPECT_EQ(result.version, QStringLiteral(" 1.2 "));
    EXPECT_TRUE(result.manifestPresent);
    // 2097169 + 3 + 0 + 1 = 2097173; the empty file is listed but adds nothing.
    EXPECT_EQ(result.totalBytes, static_cast<quint64>(large.size()) + 3 + 0 + 1);
    EXPECT_EQ(result.compatibility, TranslationPackageCompatibility::unknown) << "no versions listed";
    EXPECT_EQ(result.sourceURL, tree.path());
    // Equal because nothing touches the package folder between the two readings; it is the
    // folder's fingerprint, not that of a file.
    EXPECT_EQ(result.sourceFingerprint, LocalFileFingerprint::read(tree.path()));
    // Made of the source path, a colon and the package ID, so the same package in another folder
    // has another ID.
    EXPECT_EQ(result.id(), tree.path() + QStringLiteral(":0100ABCD12345000+0100ABCD12346000"));
}

// The same tree is refused when its parent is chosen and accepted when "Atmosphere" itself is,
// because just the last component of the chosen path is compared without regard to case.
TEST(TranslationPackageValidator, ChoosingTheAtmosphereFolderItselfKeepsItsSpelling) {
    PackageTree tree;
    tree.write(QStringLiteral("Atmosphere/contents/0100ABCD12345000/a.bin"), "a")
        .manifest(R"({"packageId":" fan.patch ","compatibleGameVersions":["1.0.0","1.0.1"]})");
    // On a case-sensitive volume the parent has no child spelled "atmosphere".
    const auto refusal = refusalOf([&] { validator::inspect(tree.path(), {}, std::nullopt); });
    ASSERT_TRUE(refusal);
    // The refusal names the child that was looked for, in its lower-case spelling, and not the
    // folder that is there.
    EXPECT_EQ(*refusal,
              TranslationPackageError(Case::unsupportedEntry, tree.path(QStringLiteral("atmosphere"))));

    // Worked out as text first: "." is dropped and ".." cancels "contents", which leaves
    // "Atmosphere" as the last component.
    const auto chosen = validator::inspect(tree.path(QStringLiteral("Atmosphere/./contents/..")), {titleA},
                                           QStringLiteral("1.0.1"));
    EXPECT_EQ(chosen.sourceURL, tree.path(QStringLiteral("Atmosphere")));
    ASSERT_EQ(chosen.files.size(), 1);
    // The capital letter survives into the relative path, so a later step that opens the file
    // finds it on a case-sensitive volume.
    EXPECT_EQ(chosen.files.at(0).relativePath, QStringLiteral("Atmosphere/contents/0100ABCD12345000/a.bin"));
    // The manifest's ID has a space on each side; it is trimmed before use.
    EXPECT_EQ(chosen.packageID, QStringLiteral("fan.patch"));
    EXPECT_EQ(chosen.compatibility, TranslationPackageCompatibility::matched);
    EXPECT_EQ(chosen.compatibilityDetail, QStringLiteral("Compatible with game version 1.0.1."));
    // The trailing slash is dropped; kept, it would make the last component empty and send the
    // search to a child folder.
    EXPECT_EQ(validator::atmosphereDirectory(tree.path(QStringLiteral("Atmosphere/"))),
              tree.path(QStringLiteral("Atmosphere")));
}

TEST(TranslationPackageValidator, ManifestEdgesThatStillPass) {
    const struct {
        const char* name;
        // Applied on top of the usual package, so each row differs from the others just by its
        // manifest.
        std::function<void(const PackageTree&)> extra;
        bool manifestPresent;
    } cases[] = {
        {"no manifest", [](const PackageTree&) {}, false},
        {"a dangling link counts as no manifest",
         [](const PackageTree& tree) {
             // Nothing is ever written at the target, so following the link fails and the package
             // is treated as having no manifest. A link with an existing target is refused
             // instead.
             tree.link(QStringLiteral("kestrune-package.json"), tree.path(QStringLiteral("missing.json")));
         },
         false},
        {"an empty object", [](const PackageTree& tree) { tree.manifest("{}"); }, true},
        {"nulls count as absent",
         [](const PackageTree& tree) { tree.manifest(R"({"version":null,"files":null,"titleIds":[]})"); },
         true},
        {"a size without a digest",
         [](const PackageTree& tree) {
             // The file holds "hello", which is 5 bytes. With no digest declared, the size alone
             // is compared.
             tree.manifest(
                 R"({"files":[{"path":"atmosphere/contents/0100ABCD12345000/romfs/msg.bin","bytes":5}]})");
         },
         true},
    };
    for (const auto& test : cases) {
        PackageTree tree;
        tree.plain();
        test.extra(tree);
        // No row lists compatible versions, so even an unlikely version such as 9.9.9 is not
        // refused and the compatibility stays unknown.
        const auto result = validator::inspect(tree.path(), {}, QStringLiteral("9.9.9"));
        EXPECT_EQ(result.manifestPresent, test.manifestPresent) << test.name;
        // No manifest here gives an ID, so it falls back to the single title, without a "+".
        EXPECT_EQ(result.packageID, titleA) << test.name;
        EXPECT_EQ(result.version, std::nullopt) << test.name;
        EXPECT_EQ(result.compatibility, TranslationPackageCompatibility::unknown) << test.name;
        EXPECT_EQ(result.compatibilityDetail,
                  QStringLiteral(
                      "Game version could not be confirmed from the connected device or package metadata."))
            << test.name;
    }
}

TEST(TranslationPackageValidator, AFileThatChangesWhileHashedIsRefusedAndCancellationStops) {
    PackageTree tree;
    const QString relative = inA + QStringLiteral("romfs/big.bin");
    // Ten bytes more than one chunk, so there is a callback between two chunks in which a test can
    // step in.
    tree.write(relative, testing::pattern(1024 * 1024 + 10));

    validator::InspectOptions grow;
    grow.afterChunk = [&](const QString& path, quint64 bytesSoFar) {
        // True after the first chunk and not again, so the file grows once, while hashing is still
        // under way. The QFile closes at the end of the block, which puts the bytes on disk before
        // hashing goes on.
        if (bytesSoFar == 1024 * 1024) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("more");
        }
    };
    // There is no manifest, so the mismatch comes from comparing the file's fingerprint before and
    // after, not from a declared digest.
    EXPECT_EQ(refusalOf([&] { validator::inspect(tree.path(), {}, std::nullopt, grow); }),
              TranslationPackageError(Case::hashMismatch, relative));

    std::stop_source stop;
    validator::InspectOptions cancel;
    cancel.token = stop.get_token();
    int chunks = 0;
    // Asks for the stop from inside the first callback. The token is looked at before the next
    // chunk, so the count must stay at 1.
    cancel.afterChunk = [&](const QString&, quint64) {
        ++chunks;
        stop.request_stop();
    };
    EXPECT_THROW(validator::inspect(tree.path(), {}, std::nullopt, cancel), CancellationError);
    EXPECT_EQ(chunks, 1);
    // A missing file is reported by the hashing function in its own error type, not as a refusal
    // of the package.
    EXPECT_THROW(validator::sha256(tree.path(QStringLiteral("missing"))), FileSystemError);
}

TEST(TranslationPackageValidator, LexicalPathsAndSafeRelativePaths) {
    // The rows cover the special cases for "..": above the root it vanishes, so "/../a" is "/a";
    // in a relative path it stays once nothing is left to cancel, so "a/../.." is "..". A path
    // that cancels out entirely becomes ".".
    const struct {
        const char* path;
        const char* lexical;
    } lexical[] = {
        {"/a/./b/../c/", "/a/c"}, {"/../a", "/a"}, {"/", "/"}, {"//a//b", "/a/b"},
        {"a/../..", ".."},        {"a/..", "."},   {"", "."},  {"../x/../../y", "../../y"},
    };
    for (const auto& item : lexical)
        EXPECT_EQ(validator::lexicalPath(QString::fromUtf8(item.path)), QString::fromUtf8(item.lexical))
            << item.path;

    // Spaces around a name pass, because the console's rules are applied elsewhere. A trailing
    // slash fails, since it leaves an empty last piece.
    const struct {
        QString path;
        bool safe;
    } relative[] = {
        {QStringLiteral("atmosphere/contents/x/.hidden"), true},
        {QStringLiteral("a/ b /c"), true},
        {QString(), false},
        {QStringLiteral("/atmosphere"), false},
        {QStringLiteral("atmosphere//x"), false},
        {QStringLiteral("atmosphere/x/"), false},
        {QStringLiteral("./atmosphere"), false},
        {QStringLiteral("a/../b"), false},
        {QStringLiteral("a\\b"), false},
        {QStringLiteral("a/b") + QChar(u'\0'), false},
    };
    for (const auto& item : relative) {
        // The inner comparison also proves that an accepted path is returned unchanged; for the
        // other rows the call throws before anything is compared.
        const auto refusal =
            refusalOf([&] { EXPECT_EQ(validator::normalizedRelativePath(item.path), item.path); });
        // Comparing whole errors checks that the payload is the path exactly as passed in, even
        // when it is empty or ends in a NUL.
        EXPECT_EQ(refusal, item.safe ? std::nullopt
                                     : std::optional(TranslationPackageError(Case::unsafePath, item.path)))
            << item.path.toStdString();
    }
}

} // namespace
} // namespace kestrune

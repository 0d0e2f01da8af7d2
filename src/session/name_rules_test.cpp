#include "session/name_rules.h"
#include "testing/scripted_device.h"

#include <QRegularExpression>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;

TEST(NameRules, SortingComparesComposedAndDecomposedNamesAlikeAndIsStable) {
    QList<MTPObject> objects{testFile(1, QString::fromUtf8("e\xCC\x81t\xC3\xA9 2"), 1),
                             testFile(2, QString::fromUtf8("\xC3\xA9t\xC3\xA9 10"), 1),
                             testFile(3, QStringLiteral("same"), 1),
                             testFile(4, QStringLiteral("SAME"), 1),
                             testFolder(5, QStringLiteral("z")),
                             testFile(6, QStringLiteral("Same"), 1)};
    sortInFileManagerOrder(objects);
    QList<quint32> order;
    for (const MTPObject& object : objects)
        order.append(object.id);
    EXPECT_THAT(order, ElementsAre(5u, 1u, 2u, 3u, 4u, 6u));
}

TEST(NameRules, NamesCompareInNFCIgnoringCase) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Game.nsp", "game.NSP", true},
        {"\xC3\xA9t\xC3\xA9", "e\xCC\x81T\xC3\x89", true}, // composed and decomposed, upper case
        {"Game.nsp", "Game.ns", false},
        {"a b", "a  b", false},
        {"", "", true},
    };
    for (const auto& item : cases)
        EXPECT_EQ(namesEqualIgnoringCase(QString::fromUtf8(item.a), QString::fromUtf8(item.b)), item.equal)
            << item.a << " / " << item.b;

    const QList<MTPObject> listing{testFile(1, QStringLiteral("Save.bin"), 1),
                                   testFile(2, QStringLiteral("other"), 1),
                                   testFolder(3, QStringLiteral("SAVE.BIN"))};
    QList<quint32> named;
    for (const MTPObject& object : objectsNamed(listing, QStringLiteral("save.bin")))
        named.append(object.id);
    EXPECT_THAT(named, ElementsAre(1u, 3u));
    EXPECT_TRUE(objectsNamed(listing, QStringLiteral("missing")).isEmpty());
}

TEST(NameRules, TemporaryUploadNamesAreHiddenAndFresh) {
    const QRegularExpression form(QStringLiteral(
        "^\\.kestrune-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.uploading$"));
    const QString first = temporaryUploadName();
    EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(temporaryUploadName(), first);
}

TEST(NameRules, ChildKeysJoinNamesBelowTheItemItself) {
    EXPECT_EQ(childRelativePath(QString(), QStringLiteral("a")), QStringLiteral("a"));
    EXPECT_EQ(childRelativePath(QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("a/b"));
    EXPECT_EQ(childRelativePath(QStringLiteral("a/b"), QStringLiteral(".c")), QStringLiteral("a/b/.c"));
}

} // namespace
} // namespace kestrune::testing

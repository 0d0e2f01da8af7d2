#include "base/user_folders.h"

#include <QDir>
#include <gtest/gtest.h>
#include <pwd.h>

using namespace kestrune;

namespace {

using Environment = QMap<QString, QString>;

TEST(UserFolders, TheTemporaryFolderIsTheRuntimeFolderOnlyWhenItIsAbsolute) {
    const QString fallback =
        QDir::tempPath() + QStringLiteral("/Kestrune-") + QString::number(effectiveUserID());
    const struct {
        const char* runtime;
        QString expected;
    } cases[] = {
        {"/run/user/1000", QStringLiteral("/run/user/1000/Kestrune")},
        {"/run/user/1000/", QStringLiteral("/run/user/1000/Kestrune")},
        {"/run/user/./1000//", QStringLiteral("/run/user/1000/Kestrune")},
        {"run/user/1000", fallback},
        {"", fallback},
        {nullptr, fallback},
    };
    for (const auto& each : cases) {
        Environment environment;
        if (each.runtime)
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromUtf8(each.runtime));
        EXPECT_EQ(userTemporaryFolder(environment), each.expected)
            << (each.runtime ? each.runtime : "<unset>");
    }
}

TEST(UserFolders, TheUserNameComesFromTheEnvironmentElseFromTheEffectiveUsersAccount) {
    EXPECT_EQ(userName({{QStringLiteral("USER"), QStringLiteral("mara")}}), QStringLiteral("mara"));
    const struct passwd* entry = ::getpwuid(effectiveUserID());
    const QString account = entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
    EXPECT_EQ(userName({}), account);
    EXPECT_EQ(userName({{QStringLiteral("USER"), QString()}}), account) << "an empty USER names nobody";
}

} // namespace

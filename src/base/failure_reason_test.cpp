#include "base/errors.h"
#include "base/failure_reason.h"
#include "base/file_system.h"
#include "base/localization.h"
#include "base/localized_text.h"
#include "base/settings_store.h"

#include <QScopeGuard>
#include <cerrno>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>

using namespace kestrune;

namespace {

class ReasonTextTest : public ::testing::Test {
protected:
    void SetUp() override { setInterfaceSettingsStore(store); }
    void TearDown() override { setInterfaceSettingsStore(nullptr); }
    void setLanguage(const char* raw) {
        store->setValue(QStringLiteral("language"), QString::fromLatin1(raw));
    }

    std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
};

// A failure with a value in it, described when asked, in the language of that moment.
const FileSystemError locked(QStringLiteral("open"), QStringLiteral("/home/u/%2/locked.txt"), EACCES);

const std::pair<const char*, QString> lockedIn[] = {
    {"en", QStringLiteral("Could not open “/home/u/%2/locked.txt”. Permission denied.")},
    {"ru", QStringLiteral("Не удалось открыть «/home/u/%2/locked.txt». Нет прав доступа.")},
    {"es", QStringLiteral("No se pudo abrir «/home/u/%2/locked.txt». Permiso denegado.")},
    {"pt-BR", QStringLiteral("Não foi possível abrir “/home/u/%2/locked.txt”. Permissão negada.")},
};

} // namespace

// Written in each language, shown in each: always the form of the language of now.
TEST_F(ReasonTextTest, AReasonWrittenInOneLanguageIsShownInTheLanguageOfNow) {
    for (const auto& [written, writtenText] : lockedIn) {
        setLanguage(written);
        const ReasonText reason = ReasonText::of([] { return locked.errorDescription(); });
        EXPECT_EQ(reason.text.toStdString(), writtenText.toStdString()) << written;
        EXPECT_EQ(reason.languages.keys(), (QStringList{QStringLiteral("en"), QStringLiteral("es"),
                                                        QStringLiteral("pt-BR"), QStringLiteral("ru")}));
        for (const auto& [shown, shownText] : lockedIn) {
            setLanguage(shown);
            EXPECT_EQ(textInCurrentLanguage(reason.text, reason.languages).toStdString(),
                      shownText.toStdString())
                << written << " shown in " << shown;
        }
        // What describes the failure sees the user's choice again afterwards.
        setLanguage(written);
        EXPECT_EQ(locked.errorDescription(), writtenText);
    }
}

// Under the system's choice the text as written keeps the user's own number forms; another language
// writes its own.
TEST_F(ReasonTextTest, TheFormOfTheLanguageItWasWrittenInIsTheTextAsWritten) {
    const auto restore = qScopeGuard([] { setUserLocale(std::nullopt); });
    setUserLocale(QLocale(QLocale::German, QLocale::Germany));
    setLanguage("system");
    const ReasonText reason = ReasonText::of([] { return QString(localizedFormat("%1 min").arg(1234567)); });
    EXPECT_EQ(reason.text, QStringLiteral("1.234.567 min"));
    EXPECT_EQ(textInCurrentLanguage(reason.text, reason.languages), QStringLiteral("1.234.567 min"));
    setLanguage("ru");
    EXPECT_EQ(textInCurrentLanguage(reason.text, reason.languages),
              QLocale(QStringLiteral("ru")).toString(1234567) + QStringLiteral(" мин"));
}

// A text nothing looked up has no forms to keep, and a text kept without them (a record of an
// earlier version) is shown as it was stored; another thread keeps the user's language meanwhile.
TEST_F(ReasonTextTest, ATextWithoutFormsIsShownAsStored) {
    setLanguage("ru");
    const QString outside = QStringLiteral("device said: busy (0x2019)");
    const ReasonText untranslated = ReasonText::of([&] { return outside; });
    EXPECT_EQ(untranslated.text, outside);
    EXPECT_TRUE(untranslated.languages.isEmpty());
    for (const char* language : {"en", "ru", "es"}) {
        setLanguage(language);
        EXPECT_EQ(textInCurrentLanguage(outside, {}), outside) << language;
        EXPECT_EQ(textInCurrentLanguage(QStringLiteral("Нет прав доступа."), {}),
                  QStringLiteral("Нет прав доступа."));
    }

    setLanguage("es");
    AppLanguage elsewhere = AppLanguage::system;
    {
        const AppLanguageOverride english(AppLanguage::english);
        {
            const AppLanguageOverride russian(AppLanguage::russian);
            EXPECT_EQ(AppLanguage::current(), AppLanguage::russian);
        }
        EXPECT_EQ(AppLanguage::current(), AppLanguage::english);
        std::thread([&] { elsewhere = AppLanguage::current(); }).join();
    }
    EXPECT_EQ(elsewhere, AppLanguage::spanish);
    EXPECT_EQ(AppLanguage::current(), AppLanguage::spanish);
}

TEST_F(ReasonTextTest, AKnownTextWrittenInAnyLanguageIsPutInTheLanguageOfNow) {
    static constexpr const char* known[] = {
        QT_TRID_NOOP("Transfer failed. Open diagnostics for technical details."),
        QT_TRID_NOOP("Permission denied."),
    };
    setLanguage("ru");
    const QString russian = localized(known[0]);
    ASSERT_NE(russian, QString::fromUtf8(known[0]));
    setLanguage("en");
    EXPECT_EQ(knownTextInCurrentLanguage(russian, known), QString::fromUtf8(known[0]));
    setLanguage("pt-BR");
    EXPECT_EQ(knownTextInCurrentLanguage(QStringLiteral("Permission denied."), known),
              localized("Permission denied."));
    EXPECT_EQ(knownTextInCurrentLanguage(QStringLiteral("Transfer failed."), known), std::nullopt);
}

// A text kept as how it is written reads in the language of each read, whichever language was
// chosen when it was made, so every form a failure keeps is right; its English form stays English.
TEST_F(ReasonTextTest, ATextKeptAsHowItIsWrittenReadsInTheLanguageOfEachRead) {
    struct Row {
        const char* name;
        LocalizedText text;
        std::map<std::string, QString> forms;
    };
    // A value that looks like a placeholder stays as it is.
    const QString package = QStringLiteral("game %2.nsp");
    const Row rows[] = {
        {"key and value",
         LocalizedText(QT_TRID_NOOP("Unsupported DBI package: %1"), {package}),
         {{"en", QStringLiteral("Unsupported DBI package: game %2.nsp")},
          {"ru", QStringLiteral("Неподдерживаемый пакет DBI: game %2.nsp")},
          {"es", QStringLiteral("Paquete DBI no compatible: game %2.nsp")},
          {"pt-BR", QStringLiteral("Pacote DBI não suportado: game %2.nsp")}}},
        {"texts within a text",
         LocalizedText::writtenBy([package] {
             return localizedFormat("Unsupported DBI package: %1")
                 .arg(localizedFormat("“%1”").arg(package).toString())
                 .toString();
         }),
         {{"en", QStringLiteral("Unsupported DBI package: “game %2.nsp”")},
          {"ru", QStringLiteral("Неподдерживаемый пакет DBI: «game %2.nsp»")},
          {"es", QStringLiteral("Paquete DBI no compatible: «game %2.nsp»")},
          {"pt-BR", QStringLiteral("Pacote DBI não suportado: “game %2.nsp”")}}},
    };
    for (const Row& row : rows) {
        for (const auto& [written, writtenText] : row.forms) {
            SCOPED_TRACE(std::string(row.name) + ", made in " + written);
            setLanguage(written.c_str());
            const LocalizedText copy = row.text;
            const ReasonText reason = ReasonText::of([&copy] { return copy.toString(); });
            EXPECT_EQ(reason.text.toStdString(), writtenText.toStdString());
            EXPECT_EQ(copy.english().toStdString(), row.forms.at("en").toStdString());
            for (const auto& [shown, shownText] : row.forms) {
                setLanguage(shown.c_str());
                EXPECT_EQ(copy.toString().toStdString(), shownText.toStdString()) << shown;
                EXPECT_EQ(textInCurrentLanguage(reason.text, reason.languages).toStdString(),
                          shownText.toStdString())
                    << shown;
            }
        }
    }
    EXPECT_TRUE(LocalizedText().isEmpty());
    EXPECT_EQ(LocalizedText().toString(), QString());
}

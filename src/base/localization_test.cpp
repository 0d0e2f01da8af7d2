#include "base/app_appearance.h"
#include "base/app_text_size.h"
#include "base/errors.h"
#include "base/file_system.h"
#include "base/localization.h"
#include "base/settings_store.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace kestrune;

namespace {

// Every test reads the interface settings from a memory store of its own.
class InterfaceSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { setInterfaceSettingsStore(store); }
    void TearDown() override { setInterfaceSettingsStore(nullptr); }
    void setLanguage(const QString& raw) { store->setValue(QStringLiteral("language"), raw); }

    std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
};

class SettingsLanguageError : public KestruneError {
public:
    QString errorDomain() const override { return QStringLiteral("Kestrune.SettingsLanguageError"); }
    long errorCode() const override { return 1; }
    QString englishDescription() const override { return QStringLiteral("The operation was cancelled."); }
};

} // namespace

TEST_F(InterfaceSettingsTest, StoredLanguageIsAnExactRawValueOrTheSystem) {
    const std::vector<std::pair<QVariant, AppLanguage>> cases = {
        {QVariant(), AppLanguage::system},
        {QStringLiteral("ru"), AppLanguage::russian},
        {QStringLiteral("en"), AppLanguage::english},
        {QStringLiteral("es"), AppLanguage::spanish},
        {QStringLiteral("pt-BR"), AppLanguage::portugueseBrazil},
        {QStringLiteral("pt-br"), AppLanguage::system},
        {QStringLiteral("RU"), AppLanguage::system},
        {QStringLiteral("de"), AppLanguage::system},
        {QVariant(7), AppLanguage::system},
    };
    for (const auto& [stored, expected] : cases) {
        if (stored.isValid())
            store->setValue(QStringLiteral("language"), stored);
        else
            store->remove(QStringLiteral("language"));
        EXPECT_EQ(AppLanguage::current(), expected) << stored.toString().toStdString();
    }
    QStringList raw;
    for (AppLanguage language : AppLanguage::allCases())
        raw << language.rawValue();
    EXPECT_EQ(raw, (QStringList{"system", "ru", "en", "es", "pt-BR"}));
}

TEST_F(InterfaceSettingsTest, TextsAreLookedUpInTheChosenLanguageWithEnglishAsFallback) {
    setLanguage(QStringLiteral("ru"));
    EXPECT_EQ(localized("System Language"), QStringLiteral("Язык системы"));
    EXPECT_EQ(localized("A text nobody translated"), QStringLiteral("A text nobody translated"));
    EXPECT_EQ(QString(localizedFormat("%1 h %2 min").arg(12).arg(QStringLiteral("05"))),
              QStringLiteral("12 ч 05 мин"));

    // Errors keep their English text and are described in the interface language.
    const SettingsLanguageError error;
    EXPECT_EQ(error.englishDescription(), QStringLiteral("The operation was cancelled."));
    EXPECT_EQ(error.errorDescription(), QStringLiteral("Операция отменена."));
    EXPECT_STREQ(error.what(), "The operation was cancelled.");

    setLanguage(QStringLiteral("es"));
    EXPECT_EQ(describeError(CancellationError{}), QStringLiteral("La operación se canceló."));
    setLanguage(QStringLiteral("pt-BR"));
    EXPECT_EQ(localized("Default"), QStringLiteral("Padrão"));
    setLanguage(QStringLiteral("en"));
    EXPECT_EQ(localized("Default"), QStringLiteral("Default"));
    // Test runs see English for the system's choice on any machine.
    setLanguage(QStringLiteral("system"));
    EXPECT_EQ(localized("System Language"), QStringLiteral("System Language"));
}

// The operation is a phrase inside the sentence: left in English it would read "Не удалось create the
// folder …".
TEST_F(InterfaceSettingsTest, FileSystemErrorsAreDescribedWholeInTheInterfaceLanguage) {
    const FileSystemError error(QStringLiteral("create the folder"), QStringLiteral("/tmp/a %2"), ENOENT);
    const QString reason = QString::fromLocal8Bit(std::strerror(ENOENT));
    setLanguage(QStringLiteral("ru"));
    EXPECT_EQ(error.errorDescription(), QStringLiteral("Не удалось создать папку «/tmp/a %2»: ") + reason);
    setLanguage(QStringLiteral("es"));
    EXPECT_EQ(error.errorDescription(), QStringLiteral("No se pudo crear la carpeta «/tmp/a %2»: ") + reason);
    EXPECT_EQ(error.englishDescription(),
              QStringLiteral("Could not create the folder “/tmp/a %2”: ") + reason);
}

TEST_F(InterfaceSettingsTest, NumbersInTemplatesFollowTheLanguagesLocale) {
    setLanguage(QStringLiteral("ru"));
    const QString russian = localizedFormat("%1 min").arg(1234567);
    EXPECT_EQ(russian, QLocale(QStringLiteral("ru")).toString(1234567) + QStringLiteral(" мин"));
    EXPECT_NE(russian, QStringLiteral("1,234,567 мин"));
    EXPECT_EQ(AppLanguage(AppLanguage::portugueseBrazil).locale().territory(), QLocale::Brazil);
}

TEST(LocalizedTemplate, FillsMarkersInOnePass) {
    const std::vector<std::tuple<QString, QStringList, QString>> cases = {
        {QStringLiteral("Could not open “%1”: %2"),
         {QStringLiteral("a%2b"), QStringLiteral("denied")},
         QStringLiteral("Could not open “a%2b”: denied")},
        {QStringLiteral("%2 before %1"),
         {QStringLiteral("x"), QStringLiteral("y")},
         QStringLiteral("y before x")},
        {QStringLiteral("%1% done, %3 left"), {QStringLiteral("50")}, QStringLiteral("50% done, %3 left")},
        {QStringLiteral("%10 and %1"),
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
         QStringLiteral("j and a")},
        {QStringLiteral("100% and %0"), {QStringLiteral("x")}, QStringLiteral("100% and %0")},
    };
    for (const auto& [text, values, expected] : cases)
        EXPECT_EQ(fillTemplate(text, values), expected) << text.toStdString();
}

TEST_F(InterfaceSettingsTest, LanguageLabels) {
    setLanguage(QStringLiteral("es"));
    EXPECT_EQ(AppLanguage(AppLanguage::system).label(), QStringLiteral("Idioma del sistema"));
    EXPECT_EQ(AppLanguage(AppLanguage::russian).label(), QStringLiteral("Русский"));
    setLanguage(QStringLiteral("ru"));
    EXPECT_EQ(AppLanguage(AppLanguage::system).label(), QStringLiteral("Язык системы"));
    EXPECT_EQ(AppLanguage(AppLanguage::spanish).label(), QStringLiteral("Español"));
    EXPECT_EQ(AppLanguage(AppLanguage::portugueseBrazil).label(), QStringLiteral("Português (Brasil)"));
    EXPECT_EQ(AppLanguage(AppLanguage::english).label(), QStringLiteral("English"));
}

TEST(AppLanguage, SystemChoiceIsTheFirstPreferredLanguageWithTexts) {
    const std::vector<std::pair<QStringList, AppLanguage>> cases = {
        {{QStringLiteral("de-DE"), QStringLiteral("ru-RU")}, AppLanguage::russian},
        {{QStringLiteral("en-GB"), QStringLiteral("ru")}, AppLanguage::english},
        {{QStringLiteral("pt-PT")}, AppLanguage::portugueseBrazil},
        {{QStringLiteral("es_MX")}, AppLanguage::spanish},
        {{QStringLiteral("fr-FR")}, AppLanguage::english},
        {{}, AppLanguage::english},
    };
    for (const auto& [preferred, expected] : cases)
        EXPECT_EQ(AppLanguage::resolvedSystemLanguage(preferred), expected)
            << preferred.join(',').toStdString();
}

// Errors are described on worker threads: the first lookups of a language may race to load it.
TEST(AppLanguage, LookupsFromManyThreadsAtOnce) {
    std::vector<QString> results(16);
    std::vector<std::thread> threads;
    for (QString& result : results)
        threads.emplace_back(
            [&result] { result = localized(QStringLiteral("Large"), AppLanguage(AppLanguage::russian)); });
    for (std::thread& thread : threads)
        thread.join();
    for (const QString& result : results)
        EXPECT_EQ(result, QStringLiteral("Крупный"));
}

TEST_F(InterfaceSettingsTest, TextSizeScalesDesignSizes) {
    struct Case {
        double design, compact, standard, large;
    };
    for (const Case& c : {Case{11, 10, 11, 14.3}, Case{10.5, 10, 10.5, 13.65}, Case{9, 10, 10, 11.7},
                          Case{8, 10, 10, 10.4}, Case{12, 10.8, 12, 15.6}, Case{11.5, 10.35, 11.5, 14.95}}) {
        EXPECT_DOUBLE_EQ(AppTextSize(AppTextSize::compact).pointSize(c.design), c.compact) << c.design;
        EXPECT_DOUBLE_EQ(AppTextSize(AppTextSize::defaultSize).pointSize(c.design), c.standard) << c.design;
        EXPECT_DOUBLE_EQ(AppTextSize(AppTextSize::large).pointSize(c.design), c.large) << c.design;
    }
    store->setValue(QStringLiteral("textSize"), QStringLiteral("huge"));
    EXPECT_EQ(AppTextSize::current(), AppTextSize::defaultSize);
    store->setValue(QStringLiteral("textSize"), QStringLiteral("large"));
    EXPECT_EQ(AppTextSize::current(), AppTextSize::large);
    EXPECT_EQ(AppTextSize(AppTextSize::defaultSize).rawValue(), QStringLiteral("default"));
    setLanguage(QStringLiteral("ru"));
    EXPECT_EQ(AppTextSize(AppTextSize::compact).label(), QStringLiteral("Компактный"));
}

TEST_F(InterfaceSettingsTest, AppearanceFallsBackToFollowingTheSystem) {
    for (const auto& [stored, expected] :
         std::vector<std::pair<QString, AppAppearance>>{{QStringLiteral("dark"), AppAppearance::dark},
                                                        {QStringLiteral("light"), AppAppearance::light},
                                                        {QStringLiteral("Dark"), AppAppearance::system},
                                                        {QStringLiteral("sepia"), AppAppearance::system}}) {
        store->setValue(QStringLiteral("appearance"), stored);
        EXPECT_EQ(AppAppearance::current(), expected) << stored.toStdString();
    }
    setLanguage(QStringLiteral("pt-BR"));
    EXPECT_EQ(AppAppearance(AppAppearance::dark).label(), QStringLiteral("Escuro"));
}

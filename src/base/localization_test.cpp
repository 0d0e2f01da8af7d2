#include "base/app_appearance.h"
#include "base/app_text_size.h"
#include "base/date_text.h"
#include "base/errors.h"
#include "base/file_system.h"
#include "base/localization.h"
#include "base/settings_store.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QXmlStreamReader>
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

// The operation was once a phrase put into the sentence, with the system's reason after it in
// English: "Не удалось open «…/locked.txt»: Permission denied".
TEST_F(InterfaceSettingsTest, FileSystemErrorsAreDescribedWholeInTheInterfaceLanguage) {
    const QString reason = QString::fromLocal8Bit(std::strerror(EACCES));
    const FileSystemError locked(QStringLiteral("open"), QStringLiteral("/home/u/%2/locked.txt"), EACCES);
    struct Row {
        const char* language;
        QString description;
    };
    for (const Row& row : std::vector<Row>{
             {"ru", QStringLiteral("Не удалось открыть «/home/u/%2/locked.txt». Нет прав доступа.")},
             {"en", QStringLiteral("Could not open “/home/u/%2/locked.txt”. Permission denied.")},
             {"es", QStringLiteral("No se pudo abrir «/home/u/%2/locked.txt». Permiso denegado.")},
             {"pt-BR", QStringLiteral("Não foi possível abrir “/home/u/%2/locked.txt”. Permissão negada.")},
         }) {
        setLanguage(QString::fromLatin1(row.language));
        EXPECT_EQ(locked.errorDescription().toStdString(), row.description.toStdString()) << row.language;
        // The diagnostic log keeps one English line in every language.
        EXPECT_EQ(locked.englishDescription().toStdString(),
                  (QStringLiteral("Could not open “/home/u/%2/locked.txt”: ") + reason).toStdString());
    }

    // Every operation the sources name, with every reason the table knows: a sentence of its own in
    // each language, and in Russian not one Latin letter (the path has none).
    const QString path = QStringLiteral("/папка/файл");
    const QStringList operations{QStringLiteral("open"),
                                 QStringLiteral("open the folder"),
                                 QStringLiteral("close"),
                                 QStringLiteral("copy"),
                                 QStringLiteral("create"),
                                 QStringLiteral("create the folder"),
                                 QStringLiteral("mkdir"),
                                 QStringLiteral("create a socket for"),
                                 QStringLiteral("socket"),
                                 QStringLiteral("bind"),
                                 QStringLiteral("listen"),
                                 QStringLiteral("pipe"),
                                 QStringLiteral("inspect"),
                                 QStringLiteral("lstat"),
                                 QStringLiteral("inspect the folder"),
                                 QStringLiteral("move"),
                                 QStringLiteral("protect"),
                                 QStringLiteral("chmod"),
                                 QStringLiteral("protect the folder"),
                                 QStringLiteral("read"),
                                 QStringLiteral("read the folder"),
                                 QStringLiteral("read the volume of"),
                                 QStringLiteral("remove"),
                                 QStringLiteral("unlink"),
                                 QStringLiteral("replace"),
                                 QStringLiteral("save"),
                                 QStringLiteral("set the dates of"),
                                 QStringLiteral("share the folder"),
                                 QStringLiteral("use the folder"),
                                 QStringLiteral("write"),
                                 QStringLiteral("write to")};
    const int codes[] = {EACCES,    EPERM,   ENOENT, EEXIST,       ENOSPC, EDQUOT,   EROFS,
                         EISDIR,    ENOTDIR, ELOOP,  ENAMETOOLONG, EIO,    EBUSY,    ETXTBSY,
                         ENOTEMPTY, EXDEV,   EMFILE, ENFILE,       EFBIG,  EALREADY, EINVAL};
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    const auto describe = [&](const char* language, const QString& operation, int code) {
        setLanguage(QString::fromLatin1(language));
        return FileSystemError(operation, path, code).errorDescription();
    };
    for (const QString& operation : operations) {
        const QString english = describe("en", operation, EIO);
        EXPECT_NE(english.toStdString(),
                  describe("en", QStringLiteral("no such operation"), EIO).toStdString());
        for (const char* language : {"ru", "es", "pt-BR"})
            EXPECT_NE(describe(language, operation, EIO).toStdString(), english.toStdString()) << language;
        for (const int code : codes) {
            const QString russian = describe("ru", operation, code);
            EXPECT_FALSE(russian.contains(latin)) << russian.toStdString();
        }
    }
    for (const int code : codes)
        for (const char* language : {"ru", "es", "pt-BR"})
            EXPECT_NE(describe(language, QStringLiteral("read"), code).toStdString(),
                      describe("en", QStringLiteral("read"), code).toStdString())
                << language;

    // An operation without a sentence still reads whole, and a reason the table does not know follows
    // as the system's own text, set apart after the sentence.
    setLanguage(QStringLiteral("ru"));
    EXPECT_EQ(FileSystemError(QStringLiteral("frobnicate"), path, EUCLEAN).errorDescription().toStdString(),
              (QStringLiteral("Не удалось выполнить операцию с «/папка/файл». Сообщение системы: ") +
               QString::fromLocal8Bit(std::strerror(EUCLEAN)))
                  .toStdString());
}

TEST_F(InterfaceSettingsTest, NumbersInTemplatesFollowTheLanguagesLocale) {
    setLanguage(QStringLiteral("ru"));
    const QString russian = localizedFormat("%1 min").arg(1234567);
    EXPECT_EQ(russian, QLocale(QStringLiteral("ru")).toString(1234567) + QStringLiteral(" мин"));
    EXPECT_NE(russian, QStringLiteral("1,234,567 мин"));
    EXPECT_EQ(AppLanguage(AppLanguage::portugueseBrazil).locale().territory(), QLocale::Brazil);
}

// The locale of each row's launch, as its environment gives it, and the file list's date of
// 14 December 2026, 16:01 under "System Language" and under each language chosen by name. The
// system's choice keeps the user's own forms whatever language its texts fall back to (German,
// French: English texts, the user's dates); only a locale of no language takes the forms of the
// language shown. A language chosen by name writes as that language does anywhere.
TEST(DateText, ALaunchInEachLocaleDatesAsItsLanguageSettingSays) {
    const QString american = QStringLiteral("12/14/26 4:01 PM");
    const QString german = QStringLiteral("14.12.26 16:01");
    const QString russian = QStringLiteral("14.12.2026 16:01");
    const QString spanish = QStringLiteral("14/12/26 16:01");
    const QString british = QStringLiteral("14/12/2026 16:01"); // also French and Brazilian
    const QMap<QString, QString> byName{{QStringLiteral("en"), american},
                                        {QStringLiteral("ru"), russian},
                                        {QStringLiteral("es"), spanish},
                                        {QStringLiteral("pt-BR"), british}};
    struct Row {
        QStringList environment;
        QString shown;
        QString date;
    };
    const Row rows[] = {
        {{"LC_ALL=de_DE.UTF-8"}, "en", german},
        {{"LC_ALL=fr_FR.UTF-8"}, "en", british},
        {{"LC_ALL=en_GB.UTF-8"}, "en", british},
        {{"LC_ALL=en_US.UTF-8"}, "en", american},
        {{"LC_ALL=ru_RU.UTF-8"}, "ru", russian},
        {{"LC_ALL=pt_BR.UTF-8"}, "pt-BR", british},
        {{"LC_ALL=es_ES.UTF-8"}, "es", spanish},
        {{"LC_ALL=C"}, "en", american},
        {{"LC_ALL=POSIX"}, "en", american},
        {{"LC_ALL=C.UTF-8"}, "en", american},
        {{}, "en", american},
        {{"LANG=de_DE.UTF-8"}, "en", german},
        {{"LANG=fr_FR.UTF-8", "LC_ALL=C"}, "en", american},
        // Russian texts for a German locale: still German dates.
        {{"LANG=de_DE.UTF-8", "LANGUAGE=ru"}, "ru", german},
        // Russian texts without a locale: Russian's own dates, not American ones.
        {{"LC_ALL=C", "LANGUAGE=ru"}, "ru", russian},
    };
    for (const Row& row : rows) {
        const QString setting =
            row.environment.isEmpty() ? QStringLiteral("(no locale)") : row.environment.join(' ');
        SCOPED_TRACE(setting.toStdString());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : environment.keys())
            if (name.startsWith(QLatin1String("LC_")) || name == QLatin1String("LANG") ||
                name == QLatin1String("LANGUAGE"))
                environment.remove(name);
        for (const QString& assignment : row.environment)
            environment.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(KESTRUNE_DATE_TEXT_PROBE), QStringList());
        ASSERT_TRUE(probe.waitForFinished(-1)) << probe.errorString().toStdString();
        ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        QMap<QString, QStringList> lines;
        for (const QString& line :
             QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
            lines.insert(line.section('\t', 0, 0), line.split('\t').mid(1));
        EXPECT_EQ(lines.value(QStringLiteral("system")), (QStringList{row.shown, row.date}));
        for (auto named = byName.cbegin(); named != byName.cend(); ++named)
            EXPECT_EQ(lines.value(named.key()), (QStringList{named.key(), named.value()}))
                << "chosen by name";
    }
}

// Numbers in texts take the same locale as dates: the user's for the system's choice.
TEST_F(InterfaceSettingsTest, NumbersInTextsFollowTheUsersLocaleUnderTheSystemsChoice) {
    const auto restore = qScopeGuard([] { setUserLocale(std::nullopt); });
    const auto minutes = [] { return QString(localizedFormat("%1 min").arg(1234567)); };
    setUserLocale(QLocale(QLocale::German, QLocale::Germany));
    setLanguage(QStringLiteral("system"));
    EXPECT_EQ(minutes(), QStringLiteral("1.234.567 min")) << "English text, German number";
    EXPECT_EQ(AppLanguage::current().resolved(), AppLanguage::english);
    setLanguage(QStringLiteral("en"));
    EXPECT_EQ(minutes(), QStringLiteral("1,234,567 min"));
    setUserLocale(QLocale::c());
    setLanguage(QStringLiteral("system"));
    EXPECT_EQ(minutes(), QStringLiteral("1,234,567 min")) << "English's own forms, not the C locale's";
    setUserLocale(QLocale(QLocale::English, QLocale::UnitedKingdom));
    setLanguage(QStringLiteral("en"));
    EXPECT_EQ(AppLanguage::current().locale(), QLocale(QStringLiteral("en")))
        << "by name: English's own forms";
}

// A description that names an option of its control names it by the label the control shows.
TEST_F(InterfaceSettingsTest, DescriptionsNameOptionsByTheirLabels) {
    for (const char* language : {"en", "ru", "es", "pt-BR"}) {
        SCOPED_TRACE(language);
        setLanguage(QString::fromLatin1(language));
        const QString label = localized("System");
        EXPECT_TRUE(localized("The system option follows your desktop's light or dark setting.")
                        .contains(label, Qt::CaseInsensitive))
            << label.toStdString();
    }
}

// "1 bytes", Russian "110 байты": every language takes its own form for the count, Russian three
// (1, 21 | 2-4, 22 | 0, 5-20, 110), Brazilian Portuguese the singular for 0 and 1.
TEST_F(InterfaceSettingsTest, CountsTakeTheFormOfTheirLanguage) {
    struct Case {
        const char* language;
        qint64 count;
        const char* text;
    };
    const Case cases[] = {
        {"en", 0, "0 bytes"},
        {"en", 1, "1 byte"},
        {"en", 2, "2 bytes"},
        {"ru", 1, "1 байт"},
        {"ru", 2, "2 байта"},
        {"ru", 4, "4 байта"},
        {"ru", 5, "5 байт"},
        {"ru", 11, "11 байт"},
        {"ru", 21, "21 байт"},
        {"ru", 22, "22 байта"},
        {"ru", 110, "110 байт"},
        {"ru", 0, "0 байт"},
        {"es", 1, "1 byte"},
        {"es", 0, "0 bytes"},
        {"es", 2, "2 bytes"},
        {"pt-BR", 0, "0 byte"},
        {"pt-BR", 1, "1 byte"},
        {"pt-BR", 2, "2 bytes"},
        // The system's choice is English in tests.
        {"system", 1, "1 byte"},
        // Beyond an int the last digits still choose the form.
        {"ru", 5'000'000'001, "5000000001 байт"},
        {"ru", 5'000'000'003, "5000000003 байта"},
    };
    for (const Case& c : cases) {
        setLanguage(QString::fromLatin1(c.language));
        EXPECT_EQ(QString(localizedCount("%n bytes", c.count)), QString::fromUtf8(c.text))
            << c.language << " " << c.count;
    }
    // %Ln is written with the language's digit grouping, %n in plain digits; %1 stays for arg().
    setLanguage(QStringLiteral("en"));
    EXPECT_EQ(QString(localizedCount("%Ln selected \u00B7 %1", 1234).arg(QStringLiteral("%2 x"))),
              QStringLiteral("1,234 selected \u00B7 %2 x"));
    setLanguage(QStringLiteral("ru"));
    EXPECT_EQ(QString(localizedCount("%Ln items", 1234)),
              QLocale(QStringLiteral("ru")).toString(1234) + QStringLiteral(" объекта"));
    // A text no table has reads as its id.
    EXPECT_EQ(QString(localizedCount("%n apples nobody counted", 1)),
              QStringLiteral("1 apples nobody counted"));
}

// Every counted text has all the forms of each language filled in, and English has the same
// texts: a form left empty or missing would show the English id, "1 files".
TEST(TranslationTables, EveryCountedTextHasEveryFormOfEachLanguage) {
    const auto numerusForms = [](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        QHash<QString, QStringList> messages;
        QXmlStreamReader xml(&file);
        QString id;
        bool numerus = false;
        bool unfinished = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("message")) {
                id = xml.attributes().value(QLatin1String("id")).toString();
                numerus = xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
            } else if (xml.isStartElement() && xml.name() == QLatin1String("translation")) {
                const QStringView type = xml.attributes().value(QLatin1String("type"));
                unfinished = type == QLatin1String("unfinished");
                if (numerus && type != QLatin1String("vanished") && type != QLatin1String("obsolete"))
                    messages.insert(id, {});
            } else if (xml.isStartElement() && xml.name() == QLatin1String("numerusform") && numerus &&
                       messages.contains(id)) {
                messages[id].append(unfinished ? QString() : xml.readElementText());
            }
        }
        EXPECT_FALSE(xml.hasError()) << path.toStdString();
        return messages;
    };
    const QString folder = QStringLiteral(KESTRUNE_TRANSLATIONS_DIR);
    const QHash<QString, QStringList> english = numerusForms(folder + QStringLiteral("/kestrune_en.ts"));
    EXPECT_FALSE(english.isEmpty());
    const std::pair<const char*, int> tables[] = {{"en", 2}, {"ru", 3}, {"es", 2}, {"pt_BR", 2}};
    for (const auto& [language, forms] : tables) {
        const QHash<QString, QStringList> messages =
            numerusForms(folder + QStringLiteral("/kestrune_%1.ts").arg(QLatin1String(language)));
        QStringList ids = messages.keys();
        QStringList englishIDs = english.keys();
        ids.sort();
        englishIDs.sort();
        EXPECT_EQ(ids, englishIDs) << language;
        for (auto message = messages.cbegin(); message != messages.cend(); ++message) {
            const QString count =
                message.key().contains(QLatin1String("%Ln")) ? QStringLiteral("%Ln") : QStringLiteral("%n");
            EXPECT_EQ(message->size(), forms) << language << " " << message.key().toStdString();
            for (const QString& form : *message)
                EXPECT_TRUE(form.contains(count))
                    << language << " " << message.key().toStdString() << ": " << form.toStdString();
        }
    }
}

// Russian quotes with «…» throughout, and with „…“ only inside them: a message that also used
// “…” would read as two kinds of quotes in one sentence. Each form of a counted text counts.
TEST(TranslationTables, RussianMessagesQuoteWithGuillemetsOnly) {
    QFile file(QStringLiteral(KESTRUNE_TRANSLATIONS_DIR) + QStringLiteral("/kestrune_ru.ts"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString id;
    int read = 0;
    QStringList mixed;
    // A nested quotation, „…“, stands only inside «…».
    const QRegularExpression nested(QStringLiteral("„[^„“”«»]*“"));
    const auto check = [&](const QString& text) {
        ++read;
        QString outer = text;
        outer.remove(nested);
        int depth = 0;
        bool balanced = true;
        for (const QChar c : outer) {
            depth += c == u'«' ? 1 : c == u'»' ? -1 : 0;
            balanced = balanced && depth >= 0;
        }
        const bool nestedOutside = outer.size() != text.size() && !text.contains(u'«');
        if (outer.contains(u'“') || outer.contains(u'”') || outer.contains(u'„') || depth != 0 || !balanced ||
            nestedOutside)
            mixed.append(id + QStringLiteral(" => ") + text);
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("message")) {
            id = xml.attributes().value(QLatin1String("id")).toString();
        } else if (xml.name() == QLatin1String("translation")) {
            const QStringView type = xml.attributes().value(QLatin1String("type"));
            if (type == QLatin1String("vanished") || type == QLatin1String("obsolete"))
                continue;
            const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            check(text);
        }
    }
    EXPECT_FALSE(xml.hasError());
    EXPECT_GT(read, 100);
    EXPECT_TRUE(mixed.isEmpty()) << mixed.join(QLatin1Char('\n')).toStdString();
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

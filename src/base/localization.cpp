#include "base/localization.h"

#include "base/kestrune_runtime.h"
#include "base/settings_store.h"

#include <QTranslator>
#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <utility>

namespace kestrune {

namespace {

std::mutex userLocaleMutex;
std::optional<QLocale> givenUserLocale;

// The compiled tables are embedded as resources. They are loaded once per language and only read
// afterwards, so lookups from worker threads need no lock; they are never installed into the
// application (that would translate Qt's own texts by our tables). English has a table too: it
// holds only the forms of texts with a count.
const QTranslator* translatorFor(AppLanguage language) {
    static std::array<std::once_flag, 4> loaded;
    static std::array<QTranslator*, 4> translators{};
    int index = -1;
    QString file;
    switch (language) {
    case AppLanguage::russian:
        index = 0;
        file = QStringLiteral("kestrune_ru");
        break;
    case AppLanguage::spanish:
        index = 1;
        file = QStringLiteral("kestrune_es");
        break;
    case AppLanguage::portugueseBrazil:
        index = 2;
        file = QStringLiteral("kestrune_pt_BR");
        break;
    case AppLanguage::english:
        index = 3;
        file = QStringLiteral("kestrune_en");
        break;
    case AppLanguage::system:
        return nullptr;
    }
    std::call_once(loaded[index], [&] {
        auto* translator = new QTranslator; // kept for the life of the process
        if (translator->load(file, QStringLiteral(":/i18n")))
            translators[index] = translator;
        else
            delete translator;
    });
    return translators[index];
}

// The tables pick a form by an int. The forms of our languages depend only on the last two digits
// and on whether the count is 0 or 1, so a larger count keeps those; no count is negative.
int formCount(qint64 count) {
    if (count <= std::numeric_limits<int>::max())
        return int(std::max<qint64>(count, 0));
    return 1'000'000'000 + int(count % 100);
}

// Texts written in headers as plain literals and looked up later: marked here so that refreshing
// the tables keeps them.
[[maybe_unused]] const char* const markedTexts[] = {
    QT_TRID_NOOP("The operation was cancelled."),
};

thread_local std::optional<AppLanguage> languageOverride;

} // namespace

AppLanguage AppLanguage::current() {
    if (languageOverride)
        return *languageOverride;
    return fromRawValue(Setting<QString>(SettingKeys::language).get()).value_or(AppLanguage::system);
}

AppLanguageOverride::AppLanguageOverride(AppLanguage language)
    : previous_(std::exchange(languageOverride, language)) {}

AppLanguageOverride::~AppLanguageOverride() {
    languageOverride = previous_;
}

QString AppLanguage::label() const {
    switch (value_) {
    case system:
        return localized("System Language");
    case russian:
        return QStringLiteral("Русский");
    case english:
        return QStringLiteral("English");
    case spanish:
        return QStringLiteral("Español");
    case portugueseBrazil:
        return QStringLiteral("Português (Brasil)");
    }
    return {};
}

QLocale AppLanguage::locale() const {
    if (value_ != system)
        return QLocale(rawValue());
    const QLocale user = userLocale();
    // A locale of no language has no forms of its own, only the C library's ("14 Dec 2026 16:01:05").
    if (user.language() == QLocale::C || user.language() == QLocale::AnyLanguage)
        return resolved().locale();
    return user;
}

AppLanguage AppLanguage::resolved() const {
    if (value_ != system)
        return *this;
    return resolvedSystemLanguage(userLocale().uiLanguages());
}

AppLanguage AppLanguage::writingIn(const QLocale& locale) {
    const AppLanguage current = AppLanguage::current();
    if (current.locale() == locale)
        return current;
    switch (locale.language()) {
    case QLocale::Russian:
        return AppLanguage::russian;
    case QLocale::Spanish:
        return AppLanguage::spanish;
    case QLocale::Portuguese:
        return AppLanguage::portugueseBrazil;
    default:
        return AppLanguage::english;
    }
}

AppLanguage AppLanguage::resolvedSystemLanguage(const QStringList& uiLanguages) {
    for (const QString& entry : uiLanguages) {
        const QString language =
            entry.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
        if (language == QLatin1String("en"))
            return AppLanguage::english;
        if (language == QLatin1String("ru"))
            return AppLanguage::russian;
        if (language == QLatin1String("es"))
            return AppLanguage::spanish;
        // Our only Portuguese table serves every Portuguese-speaking user.
        if (language == QLatin1String("pt"))
            return AppLanguage::portugueseBrazil;
    }
    return AppLanguage::english;
}

QLocale userLocale() {
    {
        std::lock_guard lock(userLocaleMutex);
        if (givenUserLocale)
            return *givenUserLocale;
    }
    // Tests compare user texts on machines of every language.
    if (KestruneRuntime::isTesting())
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return QLocale::system();
}

void setUserLocale(std::optional<QLocale> locale) {
    std::lock_guard lock(userLocaleMutex);
    givenUserLocale = std::move(locale);
}

QString localized(const char* english) {
    return localized(QString::fromUtf8(english));
}

QString localized(const QString& english) {
    return localized(english, AppLanguage::current());
}

QString localized(const QString& english, AppLanguage language) {
    const AppLanguage shown = language.resolved();
    // English texts are their own ids; the English table holds only counted texts.
    const QTranslator* translator = shown == AppLanguage::english ? nullptr : translatorFor(shown);
    if (!translator || english.isEmpty())
        return english;
    const QString found = translator->translate(nullptr, english.toUtf8().constData());
    return found.isEmpty() ? english : found;
}

LocalizedTemplate::LocalizedTemplate(QString text, QLocale locale)
    : text_(std::move(text))
    , locale_(std::move(locale)) {}

LocalizedTemplate& LocalizedTemplate::arg(const QString& value) {
    values_.append(value);
    return *this;
}

LocalizedTemplate& LocalizedTemplate::arg(double value) {
    return arg(locale_.toString(value, 'g', QLocale::FloatingPointShortest));
}

QString LocalizedTemplate::toString() const {
    return fillTemplate(text_, values_);
}

LocalizedTemplate localizedFormat(const char* englishTemplate) {
    return localizedFormat(QString::fromUtf8(englishTemplate));
}

LocalizedTemplate localizedFormat(const QString& englishTemplate) {
    return localizedFormat(englishTemplate, AppLanguage::current());
}

LocalizedTemplate localizedFormat(const QString& englishTemplate, AppLanguage language) {
    return LocalizedTemplate(localized(englishTemplate, language), language.locale());
}

LocalizedTemplate localizedCount(const char* englishTemplate, qint64 count) {
    return localizedCount(QString::fromUtf8(englishTemplate), count);
}

LocalizedTemplate localizedCount(const QString& englishTemplate, qint64 count) {
    return localizedCount(englishTemplate, count, AppLanguage::current());
}

LocalizedTemplate localizedCount(const QString& englishTemplate, qint64 count, AppLanguage language) {
    const QByteArray id = englishTemplate.toUtf8();
    QString text;
    if (!id.isEmpty()) {
        for (const AppLanguage table : {language.resolved(), AppLanguage(AppLanguage::english)}) {
            if (const QTranslator* translator = translatorFor(table))
                text = translator->translate(nullptr, id.constData(), nullptr, formCount(count));
            if (!text.isEmpty())
                break;
        }
    }
    if (text.isEmpty())
        text = englishTemplate;
    QLocale locale = language.locale();
    text.replace(QLatin1String("%Ln"), locale.toString(count));
    text.replace(QLatin1String("%n"), QString::number(count));
    return LocalizedTemplate(std::move(text), std::move(locale));
}

namespace {
bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
} // namespace

QString fillTemplate(const QString& text, const QStringList& values) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%') && i + 1 < text.size() && isAsciiDigit(text.at(i + 1)) &&
            text.at(i + 1) != QLatin1Char('0')) {
            qsizetype end = i + 2;
            if (end < text.size() && isAsciiDigit(text.at(end)))
                ++end;
            const int number = QStringView(text).sliced(i + 1, end - i - 1).toInt();
            if (number <= values.size()) {
                result += values.at(number - 1);
                i = end - 1;
                continue;
            }
        }
        result += c;
    }
    return result;
}

} // namespace kestrune

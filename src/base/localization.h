#pragma once

#include "base/raw_value_enum.h"
#include "base/settings_store.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <concepts>
#include <memory>
#include <optional>

namespace kestrune {

// The interface language chosen under "language" in the standard settings.
class AppLanguage : public RawValueCases<AppLanguage> {
public:
    enum Value { system, russian, english, spanish, portugueseBrazil };

    constexpr AppLanguage(Value value = system)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    // Read afresh on every call; a missing or unknown value is the system's language. Any thread.
    static AppLanguage current();

    QString id() const { return rawValue(); }
    // The four named languages are written in their own language; only "System Language" is
    // looked up, in the current language.
    QString label() const;
    // Numbers and dates of this language's texts. The system's choice writes in the user's own
    // locale, whichever language its texts fall back to (a German locale reads English texts with
    // German dates); only a locale of no language (C, POSIX) takes the forms of the language shown.
    // A language chosen by name writes in its own forms, whatever the user's region.
    QLocale locale() const;
    // The language whose texts are shown: the system's choice is the first of the user's
    // interface languages we have texts for, else English.
    AppLanguage resolved() const;
    static AppLanguage resolvedSystemLanguage(const QStringList& uiLanguages);
    // The language whose texts go with numbers written in this locale: the current language when
    // the locale is its locale, else the language the locale names (English for the rest).
    static AppLanguage writingIn(const QLocale& locale);

private:
    Value value_;
};

// While it lives, AppLanguage::current() answers `language` on the thread that made it: what is
// looked up meanwhile is written in that language, numbers in its forms, as if the user had chosen
// it. For a text kept in every language (see failure_reason.h); nests.
class AppLanguageOverride {
public:
    explicit AppLanguageOverride(AppLanguage language);
    ~AppLanguageOverride();
    AppLanguageOverride(const AppLanguageOverride&) = delete;
    AppLanguageOverride& operator=(const AppLanguageOverride&) = delete;

private:
    std::optional<AppLanguage> previous_;
};

// The user's own locale: the forms "System Language" writes with and, through its interface
// languages, the language it shows. The desktop session's (QLocale::system(), read from LC_ALL,
// LANG, LANGUAGE ... once per process); test runs see en_US unless a test gives another here, and
// no value gives that back. Any thread.
QLocale userLocale();
void setUserLocale(std::optional<QLocale> locale);

// Every text the application builds is written in English and used as its own key: it is looked
// up in the current interface language and falls back to the English text. Safe on any thread.
//
// The tables are Qt Linguist files in resources/translations, compiled at build time and keyed
// by the English text (id-based). scripts/update-translations refreshes them from the sources:
// it finds literal texts passed to localized(...) and localizedFormat(...). A text that reaches
// localized() through a variable (an error's English description, say) is marked where it is
// written with QT_TRID_NOOP("...") so the refresh keeps it.
QString localized(const char* english);
QString localized(const QString& english);
QString localized(const QString& english, AppLanguage language);

// A looked-up template with the language's locale. Values fill %1, %2, ... in one pass, so a
// value that itself holds "%2" (a device file name, say) stays as it is; numbers are written with
// the locale of the language the template was looked up in.
class LocalizedTemplate {
public:
    LocalizedTemplate(QString text, QLocale locale);

    LocalizedTemplate& arg(const QString& value);
    LocalizedTemplate& arg(const char* value) { return arg(QString::fromUtf8(value)); }
    LocalizedTemplate& arg(double value);
    template <std::integral T>
    requires(!std::same_as<T, bool>) LocalizedTemplate& arg(T value) {
        if constexpr (std::is_signed_v<T>)
            return arg(locale_.toString(static_cast<qlonglong>(value)));
        else
            return arg(locale_.toString(static_cast<qulonglong>(value)));
    }

    const QLocale& locale() const { return locale_; }
    QString toString() const;
    operator QString() const { return toString(); }

private:
    QString text_;
    QLocale locale_;
    QStringList values_;
};

LocalizedTemplate localizedFormat(const char* englishTemplate);
LocalizedTemplate localizedFormat(const QString& englishTemplate);
LocalizedTemplate localizedFormat(const QString& englishTemplate, AppLanguage language);

// A text with a count, looked up with the count so that each language takes the form that fits it:
// "1 byte" and "2 bytes" in English, three forms in Russian ("1 байт", "2 байта", "5 байт"). The
// English id is written in its plural form and the tables hold every form, English included (the
// only entries of kestrune_en.ts). In the text, %n is the count in plain digits and %Ln in the
// locale's (with its digit grouping); %1, %2 ... stay for the template's arg(). A language without
// the entry takes the English forms.
LocalizedTemplate localizedCount(const char* englishTemplate, qint64 count);
LocalizedTemplate localizedCount(const QString& englishTemplate, qint64 count);
LocalizedTemplate localizedCount(const QString& englishTemplate, qint64 count, AppLanguage language);

// Fills %1 ... %99 of a template with the values in one pass; markers without a value stay.
QString fillTemplate(const QString& text, const QStringList& values);

template <> struct RawTexts<AppLanguage::Value> {
    static constexpr std::array cases{
        RawText<AppLanguage::Value>{AppLanguage::Value::system, "system"},
        RawText<AppLanguage::Value>{AppLanguage::Value::russian, "ru"},
        RawText<AppLanguage::Value>{AppLanguage::Value::english, "en"},
        RawText<AppLanguage::Value>{AppLanguage::Value::spanish, "es"},
        RawText<AppLanguage::Value>{AppLanguage::Value::portugueseBrazil, "pt-BR"},
    };
};

} // namespace kestrune

#pragma once

#include <QMap>
#include <QString>
#include <functional>
#include <optional>
#include <span>

namespace kestrune {

// A failure is told to the user in two sentences of their own: what failed, then why. The reasons
// come from the system or a library (errno values, libusb codes), whose texts are English whatever
// language the interface speaks, so the reasons users meet are said in our words; any other follows
// as the outside text itself, set apart after the sentence rather than put into it. The English
// descriptions for the log keep the outside text as it was.

// The reason as a sentence in the interface language: `sentence` (an English text marked with
// QT_TRID_NOOP, looked up now), or when there is none, "System message: <outsideText>".
QString reasonSentence(const char* sentence, const QString& outsideText);

// "<what failed> <why>".
QString withReason(const QString& whatFailed, const QString& reason);

// The system's own text for an errno value (strerror, in the C library's language).
QString systemErrorText(int code);
// The reason an errno value gives, as reasonSentence says it: the common ones (permission, space,
// a missing item, ...) in the user's words, the others as the system's text.
QString systemErrorReason(int code);

// A text written for the user in the language of its moment is shown again later, after the user may
// have chosen another language. So a reason is kept with its form in every interface language,
// keyed by the language's raw value ("en", "ru", "es", "pt-BR"), and shown in the language of now.
using TextInLanguages = QMap<QString, QString>;

// What to show now of a text written earlier: its form in the current language where `languages`
// holds one, else `written` as it stands (a text kept before its forms were, or one we cannot
// translate).
QString textInCurrentLanguage(const QString& written, const TextInLanguages& languages);

// A text written from one of `englishTexts` (marked with QT_TRID_NOOP where they are used) in any
// interface language, put in the current one; nothing for any other text.
std::optional<QString> knownTextInCurrentLanguage(const QString& written,
                                                  std::span<const char* const> englishTexts);

// A reason as written now, with its forms in every language.
struct ReasonText {
    QString text;
    TextInLanguages languages;

    // `describe` run once in each interface language: it looks its texts up as it always does
    // (localized, localizedFormat, an error's errorDescription()) and meets each language in turn,
    // its numbers in that language's forms. The language shown now keeps the user's own choice, so
    // `text` is the very text `describe` gives now. `languages` is empty when every form is the
    // same: a text not looked up (the system's own, one put in the user's words where it arose)
    // has nothing to show otherwise.
    static ReasonText of(const std::function<QString()>& describe);
};

} // namespace kestrune

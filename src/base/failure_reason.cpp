#include "base/failure_reason.h"

#include "base/localization.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrune {

namespace {

// The errno values users meet, in their words.
const char* systemErrorSentence(int code) {
    switch (code) {
    case EACCES:
    case EPERM:
        return QT_TRID_NOOP("Permission denied.");
    case ENOENT:
        return QT_TRID_NOOP("No such file or folder.");
    case EEXIST:
        return QT_TRID_NOOP("An item with this name already exists.");
    case ENOSPC:
    case EDQUOT:
        return QT_TRID_NOOP("There is not enough space on the disk.");
    case EROFS:
        return QT_TRID_NOOP("The disk is read-only.");
    case EISDIR:
        return QT_TRID_NOOP("It is a folder.");
    case ENOTDIR:
        return QT_TRID_NOOP("A part of the path is not a folder.");
    case ELOOP:
        return QT_TRID_NOOP("The path leads through a symbolic link.");
    case ENAMETOOLONG:
        return QT_TRID_NOOP("The name or path is too long.");
    case EIO:
        return QT_TRID_NOOP("Input/output error.");
    case EBUSY:
    case ETXTBSY:
        return QT_TRID_NOOP("It is in use.");
    case ENOTEMPTY:
        return QT_TRID_NOOP("The folder is not empty.");
    case EXDEV:
        return QT_TRID_NOOP("The source and the target are on different disks.");
    case EMFILE:
    case ENFILE:
        return QT_TRID_NOOP("Too many files are open.");
    case EFBIG:
        return QT_TRID_NOOP("The file is too large.");
    case EALREADY:
        return QT_TRID_NOOP("It is already in progress.");
    case EINVAL:
        return QT_TRID_NOOP("Invalid argument.");
    default:
        return nullptr;
    }
}

} // namespace

QString reasonSentence(const char* sentence, const QString& outsideText) {
    if (sentence)
        return localized(sentence);
    return localizedFormat("System message: %1").arg(outsideText);
}

QString withReason(const QString& whatFailed, const QString& reason) {
    return whatFailed + QLatin1Char(' ') + reason;
}

QString systemErrorText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

QString systemErrorReason(int code) {
    return reasonSentence(systemErrorSentence(code), systemErrorText(code));
}

namespace {

constexpr AppLanguage interfaceLanguages[] = {AppLanguage::english, AppLanguage::russian,
                                              AppLanguage::spanish, AppLanguage::portugueseBrazil};

// Every form, the one shown now among them.
TextInLanguages everyForm(const std::function<QString()>& describe, const AppLanguage& chosen) {
    const AppLanguage shown = chosen.resolved();
    TextInLanguages texts;
    for (const AppLanguage language : interfaceLanguages) {
        const AppLanguageOverride in(language == shown ? chosen : language);
        texts.insert(language.id(), describe());
    }
    return texts;
}

bool allTheSame(const TextInLanguages& texts) {
    return std::all_of(texts.cbegin(), texts.cend(),
                       [&](const QString& text) { return text == texts.first(); });
}

} // namespace

QString textInCurrentLanguage(const QString& written, const TextInLanguages& languages) {
    const auto found = languages.constFind(AppLanguage::current().resolved().id());
    return found != languages.cend() ? *found : written;
}

std::optional<QString> knownTextInCurrentLanguage(const QString& written,
                                                  std::span<const char* const> englishTexts) {
    for (const char* english : englishTexts)
        for (const AppLanguage language : interfaceLanguages)
            if (written == localized(QString::fromUtf8(english), language))
                return localized(english);
    return std::nullopt;
}

ReasonText ReasonText::of(const std::function<QString()>& describe) {
    const AppLanguage chosen = AppLanguage::current();
    TextInLanguages texts = everyForm(describe, chosen);
    QString text = texts.value(chosen.resolved().id());
    return {std::move(text), allTheSame(texts) ? TextInLanguages() : std::move(texts)};
}

} // namespace kestrune

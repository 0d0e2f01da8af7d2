/*
 * Holds a text as a key with values or as a writer and makes the string at each read; a writer
 * goes before a key.
 */
#include "base/localized_text.h"

#include "base/localization.h"

namespace kestrune {

LocalizedText::LocalizedText(const char* english, QStringList values)
    : english_(english)
    , values_(std::move(values)) {}

LocalizedText LocalizedText::writtenBy(std::function<QString()> write) {
    LocalizedText text;
    text.write_ = std::move(write);
    return text;
}

QString LocalizedText::toString() const {
    if (write_)
        return write_();
    if (!english_)
        return {};
    return fillTemplate(localized(english_), values_);
}

QString LocalizedText::english() const {
    if (write_) {
        // The writer takes no language, so the override must live until it has returned.
        const AppLanguageOverride english(AppLanguage::english);
        return write_();
    }
    return english_ ? fillTemplate(QString::fromUtf8(english_), values_) : QString();
}

} // namespace kestrune

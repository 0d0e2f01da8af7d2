#include "base/errors.h"

#include "base/localization.h"

namespace kestrune {

QString KestruneError::errorDescription() const {
    return localized(englishDescription());
}

const char* KestruneError::what() const noexcept {
    try {
        what_ = englishDescription().toUtf8();
    } catch (...) {
        return "error";
    }
    return what_.constData();
}

QString describeError(const std::exception& error) {
    if (const auto* typed = dynamic_cast<const KestruneError*>(&error))
        return typed->errorDescription();
    return QString::fromUtf8(error.what());
}

} // namespace kestrune

#include "testing/error_capture.h"

#include "base/errors.h"

namespace kestrune::testing {

std::optional<MTPProtocolError::Case> errorCase(const std::function<void()>& call) {
    try {
        call();
    } catch (const MTPProtocolError& error) {
        return error.errorCase();
    } catch (...) {
    }
    return std::nullopt;
}

QString errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const KestruneError& error) {
        return error.englishDescription();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

} // namespace kestrune::testing

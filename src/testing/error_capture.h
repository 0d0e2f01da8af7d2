#pragma once

#include "mtp/mtp_protocol_error.h"

#include <QString>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace kestrune::testing {

// The MTPProtocolError the action throws; a test failure when it throws none.
template <typename Action> MTPProtocolError protocolError(Action action) {
    try {
        action();
    } catch (const MTPProtocolError& error) {
        return error;
    }
    ADD_FAILURE() << "no MTPProtocolError";
    return MTPProtocolError::cancelled();
}

// The case of the MTPProtocolError the call throws; none when it throws nothing or another error.
std::optional<MTPProtocolError::Case> errorCase(const std::function<void()>& call);
// The English text of the error the call throws (a KestruneError's description, or what() of
// another exception); "" when it throws nothing.
QString errorText(const std::function<void()>& call);

} // namespace kestrune::testing

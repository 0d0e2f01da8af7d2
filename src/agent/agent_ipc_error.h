#pragma once

#include "base/errors.h"
#include "base/raw_value_enum.h"

#include <QString>
#include <array>

namespace kestrune {

// Every refusal or failure inside the agent bridge: one of ten codes and one English sentence.
// Agents read the code's fixed next-action text, so the texts never change.
class AgentIPCError : public KestruneError {
public:
    enum class Code {
        badRequest,
        unsupported,
        bridgeUnavailable,
        unauthorized,
        sourceChanged,
        invalidPackage,
        noDevice,
        busy,
        cancelled,
        internalError,
    };

    AgentIPCError(Code code, QString message)
        : code_(code)
        , message_(std::move(message)) {}

    Code code() const { return code_; }
    const QString& message() const { return message_; }

    // What an automated agent should do next after a failure with this code.
    static QString nextAction(Code code);

    QString errorDomain() const override { return QStringLiteral("Kestrune.AgentIPCError"); }
    long errorCode() const override { return static_cast<long>(code_); }
    // The message as it stands: agents and people read the same sentence.
    QString englishDescription() const override { return message_; }
    QString errorDescription() const override { return message_; }

    friend bool operator==(const AgentIPCError& a, const AgentIPCError& b) {
        return a.code_ == b.code_ && a.message_ == b.message_;
    }

private:
    Code code_;
    QString message_;
};

template <> struct RawTexts<AgentIPCError::Code> {
    using C = AgentIPCError::Code;
    static constexpr std::array cases{
        RawText<C>{C::badRequest, "BAD_REQUEST"},
        RawText<C>{C::unsupported, "UNSUPPORTED"},
        RawText<C>{C::bridgeUnavailable, "BRIDGE_UNAVAILABLE"},
        RawText<C>{C::unauthorized, "UNAUTHORIZED"},
        RawText<C>{C::sourceChanged, "SOURCE_CHANGED"},
        RawText<C>{C::invalidPackage, "INVALID_PACKAGE"},
        RawText<C>{C::noDevice, "NO_DEVICE"},
        RawText<C>{C::busy, "BUSY"},
        RawText<C>{C::cancelled, "CANCELLED"},
        RawText<C>{C::internalError, "INTERNAL"},
    };
};

} // namespace kestrune

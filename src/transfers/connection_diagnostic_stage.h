#pragma once

#include "base/raw_value_enum.h"

#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

// How far the current connection attempt has come, with a label for the connection screen and
// the device diagnostics.
class ConnectionDiagnosticStage : public RawValueCases<ConnectionDiagnosticStage> {
public:
    enum Value {
        discovery,
        interfaceOwnership,
        mtpBootstrap,
        storageEnumeration,
        rootListing,
        ready,
    };

    constexpr ConnectionDiagnosticStage(Value value = discovery)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    // allCases() in declaration order; fromRawValue() matches the case name exactly.
    // Looked up in the current interface language on every call, so it follows a language change.
    QString label() const;

private:
    Value value_;
};

template <> struct RawTexts<ConnectionDiagnosticStage::Value> {
    static constexpr std::array cases{
        RawText<ConnectionDiagnosticStage::Value>{ConnectionDiagnosticStage::Value::discovery, "discovery"},
        RawText<ConnectionDiagnosticStage::Value>{ConnectionDiagnosticStage::Value::interfaceOwnership,
                                                  "interfaceOwnership"},
        RawText<ConnectionDiagnosticStage::Value>{ConnectionDiagnosticStage::Value::mtpBootstrap,
                                                  "mtpBootstrap"},
        RawText<ConnectionDiagnosticStage::Value>{ConnectionDiagnosticStage::Value::storageEnumeration,
                                                  "storageEnumeration"},
        RawText<ConnectionDiagnosticStage::Value>{ConnectionDiagnosticStage::Value::rootListing,
                                                  "rootListing"},
        RawText<ConnectionDiagnosticStage::Value>{ConnectionDiagnosticStage::Value::ready, "ready"},
    };
};

} // namespace kestrune

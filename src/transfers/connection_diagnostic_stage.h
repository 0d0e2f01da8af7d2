#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

// How far the current connection attempt has come, with a label for the connection screen and
// the device diagnostics.
class ConnectionDiagnosticStage {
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

    // In declaration order.
    static QList<ConnectionDiagnosticStage> allCases();
    // Exact, case-sensitive match of the case name.
    static std::optional<ConnectionDiagnosticStage> fromRawValue(const QString& rawValue);

    QString rawValue() const;
    // Looked up in the current interface language on every call, so it follows a language change.
    QString label() const;

private:
    Value value_;
};

} // namespace kestrune

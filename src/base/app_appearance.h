#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

// The appearance chosen under "appearance" in the standard settings: follow the system, or force
// light or dark on the windows.
class AppAppearance {
public:
    enum Value { system, light, dark };

    constexpr AppAppearance(Value value = system)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    static QList<AppAppearance> allCases();
    // Exact match of "system", "light", "dark".
    static std::optional<AppAppearance> fromRawValue(const QString& rawValue);
    // Read afresh on every call; a missing or unknown value follows the system.
    static AppAppearance current();

    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString label() const;
    bool followsSystem() const { return value_ == system; }

private:
    Value value_;
};

} // namespace kestrune

#pragma once

#include "base/raw_value_enum.h"

#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

// The appearance chosen under "appearance" in the standard settings: follow the system, or force
// light or dark on the windows.
class AppAppearance : public RawValueCases<AppAppearance> {
public:
    enum Value { system, light, dark };

    constexpr AppAppearance(Value value = system)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    // Read afresh on every call; a missing or unknown value follows the system.
    static AppAppearance current();

    QString id() const { return rawValue(); }
    QString label() const;
    bool followsSystem() const { return value_ == system; }

private:
    Value value_;
};

template <> struct RawTexts<AppAppearance::Value> {
    static constexpr std::array cases{
        RawText<AppAppearance::Value>{AppAppearance::Value::system, "system"},
        RawText<AppAppearance::Value>{AppAppearance::Value::light, "light"},
        RawText<AppAppearance::Value>{AppAppearance::Value::dark, "dark"},
    };
};

} // namespace kestrune

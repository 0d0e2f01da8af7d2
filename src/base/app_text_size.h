#pragma once

#include "base/raw_value_enum.h"

#include <QList>
#include <QSize>
#include <QString>
#include <optional>

namespace kestrune {

// The text size chosen under "textSize" in the standard settings.
class AppTextSize : public RawValueCases<AppTextSize> {
public:
    // "default" is a C++ keyword: the middle size is defaultSize, stored as "default".
    enum Value { compact, defaultSize, large };

    constexpr AppTextSize(Value value = defaultSize)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    // Read afresh on every call; a missing or unknown value is the default size.
    static AppTextSize current();

    QString id() const { return rawValue(); }
    QString label() const;
    // The point size of a font whose size at the default setting is designSize: compact never
    // goes below 10 points, nor does the default size.
    double pointSize(double designSize) const;
    // How much the interface grows with the text: 1 at the default size.
    double scale() const { return pointSize(100) / 100; }
    // A window laid out for the default size, grown by the text's scale only as far as `room`
    // allows (when valid) and never below the size it was laid out for.
    QSize grown(QSize designSize, QSize room = {}) const;

private:
    Value value_;
};

template <> struct RawTexts<AppTextSize::Value> {
    static constexpr std::array cases{
        RawText<AppTextSize::Value>{AppTextSize::Value::compact, "compact"},
        RawText<AppTextSize::Value>{AppTextSize::Value::defaultSize, "default"},
        RawText<AppTextSize::Value>{AppTextSize::Value::large, "large"},
    };
};

} // namespace kestrune

#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

// The text size chosen under "textSize" in the standard settings.
class AppTextSize {
public:
    // "default" is a C++ keyword: the middle size is defaultSize, stored as "default".
    enum Value { compact, defaultSize, large };

    constexpr AppTextSize(Value value = defaultSize)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    static QList<AppTextSize> allCases();
    // Exact match of "compact", "default", "large".
    static std::optional<AppTextSize> fromRawValue(const QString& rawValue);
    // Read afresh on every call; a missing or unknown value is the default size.
    static AppTextSize current();

    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString label() const;
    // The point size of a font whose size at the default setting is designSize: compact never
    // goes below 10 points, nor does the default size.
    double pointSize(double designSize) const;

private:
    Value value_;
};

} // namespace kestrune

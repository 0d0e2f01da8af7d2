#pragma once

#include "base/raw_value_enum.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

// The game package files DBI installs; the raw value is the lower-case file extension.
class SwitchPackageFormat : public RawValueCases<SwitchPackageFormat> {
public:
    enum Value { nsp, nsz, xci, xcz };

    constexpr SwitchPackageFormat(Value value)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    // The format of a file name by its extension in any letter case ("Game.NSP"); none for a name
    // without an extension or with another one.
    static std::optional<SwitchPackageFormat> fromFileName(const QString& fileName);

private:
    Value value_;
};

// The text after the last "." of a file name's last component; empty when there is none or when
// the only dot starts the name (".nsp" is a hidden file, not a package).
QString pathExtension(const QString& fileName);

template <> struct RawTexts<SwitchPackageFormat::Value> {
    static constexpr std::array cases{
        RawText<SwitchPackageFormat::Value>{SwitchPackageFormat::Value::nsp, "nsp"},
        RawText<SwitchPackageFormat::Value>{SwitchPackageFormat::Value::nsz, "nsz"},
        RawText<SwitchPackageFormat::Value>{SwitchPackageFormat::Value::xci, "xci"},
        RawText<SwitchPackageFormat::Value>{SwitchPackageFormat::Value::xcz, "xcz"},
    };
};

} // namespace kestrune

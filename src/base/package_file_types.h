#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

// The game package files DBI installs; the raw value is the lower-case file extension.
class SwitchPackageFormat {
public:
    enum Value { nsp, nsz, xci, xcz };

    constexpr SwitchPackageFormat(Value value)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    static QList<SwitchPackageFormat> allCases();
    QString rawValue() const;
    // Exact and case-sensitive: callers lower-case the extension first.
    static std::optional<SwitchPackageFormat> fromRawValue(const QString& rawValue);
    // The format of a file name by its extension in any letter case ("Game.NSP"); none for a name
    // without an extension or with another one.
    static std::optional<SwitchPackageFormat> fromFileName(const QString& fileName);

private:
    Value value_;
};

// The text after the last "." of a file name's last component; empty when there is none or when
// the only dot starts the name (".nsp" is a hidden file, not a package).
QString pathExtension(const QString& fileName);

} // namespace kestrune

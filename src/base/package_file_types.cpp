#include "base/package_file_types.h"

#include <QList>

namespace kestrune {

QList<SwitchPackageFormat> SwitchPackageFormat::allCases() {
    return {nsp, nsz, xci, xcz};
}

QString SwitchPackageFormat::rawValue() const {
    switch (value_) {
    case nsp:
        return QStringLiteral("nsp");
    case nsz:
        return QStringLiteral("nsz");
    case xci:
        return QStringLiteral("xci");
    case xcz:
        return QStringLiteral("xcz");
    }
    return {};
}

std::optional<SwitchPackageFormat> SwitchPackageFormat::fromRawValue(const QString& rawValue) {
    for (SwitchPackageFormat format : allCases()) {
        if (format.rawValue() == rawValue)
            return format;
    }
    return std::nullopt;
}

std::optional<SwitchPackageFormat> SwitchPackageFormat::fromFileName(const QString& fileName) {
    return fromRawValue(pathExtension(fileName).toLower());
}

QString pathExtension(const QString& fileName) {
    const QString last = fileName.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    return last.mid(dot + 1);
}

} // namespace kestrune

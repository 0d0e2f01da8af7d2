#pragma once

#include <QList>
#include <QString>
#include <array>
#include <optional>

namespace kestrune {

// One home for enumerations whose cases are stored as texts (files, settings, identities). Each
// such enumeration declares its table once, every case in case order, beside its definition:
//
//     template <> struct RawTexts<MyEnum> {
//         static constexpr std::array cases{RawText<MyEnum>{MyEnum::a, "a"}, RawText<MyEnum>{MyEnum::b,
//         "b"}};
//     };
//
// and rawValue(), fromRawValue<MyEnum>() and allCases<MyEnum>() read it. Stored texts never
// change; reading is exact and case-sensitive.
template <typename E> struct RawText {
    E value;
    const char* text;
};

template <typename E> struct RawTexts; // specialised per enumeration

template <typename E>
concept HasRawTexts = requires {
    RawTexts<E>::cases;
};

template <HasRawTexts E> QString rawValue(E value) {
    for (const RawText<E>& entry : RawTexts<E>::cases) {
        if (entry.value == value)
            return QString::fromUtf8(entry.text);
    }
    return {};
}

// No value for a text that names no case.
template <HasRawTexts E> std::optional<E> fromRawValue(const QString& text) {
    for (const RawText<E>& entry : RawTexts<E>::cases) {
        if (text == QString::fromUtf8(entry.text))
            return entry.value;
    }
    return std::nullopt;
}

template <HasRawTexts E> QList<E> allCases() {
    QList<E> cases;
    for (const RawText<E>& entry : RawTexts<E>::cases)
        cases.append(entry.value);
    return cases;
}

// The same members for the small value classes that wrap an enumeration `Value` (AppLanguage,
// ...): `class AppLanguage : public RawValueCases<AppLanguage>`, with the table for
// AppLanguage::Value after the class.
template <typename Self> class RawValueCases {
public:
    QString rawValue() const {
        return kestrune::rawValue(static_cast<typename Self::Value>(static_cast<const Self&>(*this)));
    }
    static std::optional<Self> fromRawValue(const QString& text) {
        if (const auto value = kestrune::fromRawValue<typename Self::Value>(text))
            return Self(*value);
        return std::nullopt;
    }
    static QList<Self> allCases() {
        QList<Self> cases;
        for (const auto value : kestrune::allCases<typename Self::Value>())
            cases.append(Self(value));
        return cases;
    }
};

} // namespace kestrune

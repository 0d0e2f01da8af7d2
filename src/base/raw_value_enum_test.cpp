#include "base/app_text_size.h"
#include "base/raw_value_enum.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {
enum class Shade { pale, deepBlue };
} // namespace
template <> struct RawTexts<Shade> {
    static constexpr std::array cases{RawText<Shade>{Shade::pale, "pale"},
                                      RawText<Shade>{Shade::deepBlue, "Deep Blue"}};
};
} // namespace kestrune

using namespace kestrune;

TEST(RawValueEnum, StoredTextsRoundTripAndAnUnknownTextIsNoCase) {
    EXPECT_EQ(allCases<Shade>(), (QList<Shade>{Shade::pale, Shade::deepBlue}));
    for (const Shade shade : allCases<Shade>())
        EXPECT_EQ(fromRawValue<Shade>(rawValue(shade)), shade);
    EXPECT_EQ(rawValue(Shade::deepBlue), QStringLiteral("Deep Blue"));
    for (const char* unknown : {"", "deep blue", "Deep Blue ", "deepBlue", "PALE", "pale\n"})
        EXPECT_EQ(fromRawValue<Shade>(QString::fromUtf8(unknown)), std::nullopt) << unknown;

    // Value classes get the same members from the same table.
    EXPECT_EQ(AppTextSize::fromRawValue(QStringLiteral("default")), AppTextSize(AppTextSize::defaultSize));
    EXPECT_EQ(AppTextSize::fromRawValue(QStringLiteral("defaultSize")), std::nullopt);
    EXPECT_EQ(AppTextSize::allCases().size(), 3);
}

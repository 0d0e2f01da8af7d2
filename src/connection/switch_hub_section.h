#pragma once

#include "base/raw_value_enum.h"

namespace kestrune {

// The console hub shown in place of the browser: the guide links or the translations screen.
enum class SwitchHubSection { wiki, translations };

template <> struct RawTexts<SwitchHubSection> {
    static constexpr std::array cases{
        RawText<SwitchHubSection>{SwitchHubSection::wiki, "wiki"},
        RawText<SwitchHubSection>{SwitchHubSection::translations, "translations"}};
};

} // namespace kestrune

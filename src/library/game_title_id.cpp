#include "library/game_title_id.h"

#include <algorithm>

namespace kestrune {

namespace GameTitleID {

bool isTitleID(const QString& text) {
    // UTF-16 units are enough: a surrogate is never a digit.
    return text.size() == 16 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
           });
}

QString key(const QString& titleID) {
    return titleID.toUpper();
}

} // namespace GameTitleID

} // namespace kestrune

#pragma once

namespace kestrune {

// What a notice reports, which decides the mark beside it: a success; something to know where
// nothing failed (a cancellation, nothing found, a line of progress); or something that could not
// be done. Every notice says which, so a failure never wears the success mark.
enum class NoticeKind { success, information, failure };

} // namespace kestrune

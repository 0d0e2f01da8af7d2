#include "session/kept_listings.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {
TEST(KeptListings, Placeholder) {}
} // namespace
} // namespace kestrune

/*
 * Compares the exact bytes uriList returns for no paths, one plain path and two paths that need
 * percent-encoding.
 */
#include "ui/staged_export_reveal.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(StagedExportReveal, UriListHasOneEncodedFileUrlPerLine) {
    // A literal percent must become %25, and é its two UTF-8 bytes, %C3%A9.
    const struct {
        const char* label;
        QStringList paths;
        QByteArray list;
    } cases[] = {
        {"nothing", {}, ""},
        {"plain", {QStringLiteral("/tmp/a.txt")}, "file:///tmp/a.txt\r\n"},
        {"blank, percent and non-ASCII",
         {QStringLiteral("/tmp/a b%.txt"), QStringLiteral("/tmp/é.jpg")},
         "file:///tmp/a%20b%25.txt\r\nfile:///tmp/%C3%A9.jpg\r\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        EXPECT_EQ(uriList(test.paths), test.list);
    }
}

} // namespace
} // namespace kestrune

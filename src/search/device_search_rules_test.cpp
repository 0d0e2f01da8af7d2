/*
 * Checks the sheet's display rules without creating a widget. Whole SheetState values are
 * compared, so a row fails when any one of its fields is off. The interface language is set to
 * English first, since titles and size texts are localized.
 */
#include "base/localization.h"
#include "base/transfer_estimate_text.h"
#include "connection/connection_test_support.h"
#include "search/device_search_rules.h"
#include "testing/scripted_device.h"

#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using namespace DeviceSearchRules;

// Runs through the combinations of query, running search and hits. A state lists accessory, search
// button, scope, list and empty title in that order; the title is filled in even where the list
// hides it.
TEST(DeviceSearchRules, SheetStates) {
    useEnglishInterface();
    struct Case {
        const char* what;
        const char* query;
        bool searching;
        bool hits;
        SheetState state;
    };
    const QString start = QStringLiteral("Search every storage");
    const QString nothing = QStringLiteral("No matching items");
    const Case cases[] = {
        {"empty field", "", false, false, {FieldAccessory::none, false, true, false, start}},
        {"blanks only", "  ", false, false, {FieldAccessory::clearButton, false, true, false, nothing}},
        {"a query with hits", "nsp", false, true, {FieldAccessory::clearButton, true, true, true, nothing}},
        {"a query that found nothing",
         "nsp",
         false,
         false,
         {FieldAccessory::clearButton, true, true, false, nothing}},
        // A search from the empty state shows the (empty) list; the button may start it anew.
        {"searching", "nsp", true, false, {FieldAccessory::progress, true, false, true, nothing}},
        {"searching over earlier hits",
         "nsp",
         true,
         true,
         {FieldAccessory::progress, true, false, true, nothing}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sheetState(QString::fromUtf8(c.query), c.searching, c.hits), c.state) << c.what;
}

TEST(DeviceSearchRules, SizesOfFilesOnly) {
    useEnglishInterface();
    DeviceSearchResult hit;
    hit.object = testFile(1, QStringLiteral("a"), 1500000);
    EXPECT_EQ(sizeText(hit), QStringLiteral("1.5 MB"));
    EXPECT_EQ(symbol(hit), QStringLiteral("doc.fill"));
    // Zero is a real size and must still give a text; only folders have none.
    hit.object.size = 0;
    EXPECT_FALSE(sizeText(hit).isEmpty());
    // The largest unsigned size can't be held in a signed 64-bit number. It has to read like the
    // largest signed one instead of turning negative.
    hit.object.size = ~quint64(0);
    EXPECT_EQ(sizeText(hit), TransferEstimateText::byteCount(quint64(std::numeric_limits<qint64>::max()),
                                                             AppLanguage::current().locale()));
    hit.object = testFolder(2, QStringLiteral("f"));
    EXPECT_TRUE(sizeText(hit).isEmpty());
    EXPECT_EQ(symbol(hit), QStringLiteral("folder.fill"));
}

} // namespace
} // namespace kestrune::testing

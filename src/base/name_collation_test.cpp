/*
 * Runs one table of name pairs through both ways of sorting, direct comparison and sort keys,
 * under the C locale and two real ones. Each pass sets the default locale and then builds a new
 * collator from it, so the same order is required of all three.
 */
#include "base/name_collation.h"

#include <QLocale>
#include <QScopeGuard>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Each pair must sort first-before-second; equal pairs compare as zero.
void expectOrder(const QCollator& collator) {
    struct Row {
        QString first;
        QString second;
        int sign;
    };
    const Row rows[] = {
        {"Device 2", "Device 10", -1},
        {"device 2", "Device 10", -1},
        {"alpha", "Beta", -1},
        {"Beta", "alpha", 1},
        {"file9.txt", "file010.txt", -1},
        // Composed and decomposed forms of one name.
        {QStringLiteral("Caf\u00e9"), QStringLiteral("Cafe\u0301"), 0},
    };
    for (const Row& row : rows) {
        const int result = compareNames(collator, row.first, row.second);
        // Only the sign of a comparison has meaning, so it is reduced first: 5 gives 1 - 0 = 1,
        // and -5 gives 0 - 1 = -1.
        EXPECT_EQ((result > 0) - (result < 0), row.sign)
            << row.first.toStdString() << " / " << row.second.toStdString();
        const int keys = nameSortKey(collator, row.first).compare(nameSortKey(collator, row.second));
        EXPECT_EQ((keys > 0) - (keys < 0), row.sign) << "sort keys of " << row.first.toStdString();
    }
}

TEST(NameCollationTest, FileManagerOrderAlsoUnderTheCLocale) {
    const QLocale saved;
    // The default locale is shared by the whole process, so it is put back however the test ends.
    const auto restore = qScopeGuard([&saved] { QLocale::setDefault(saved); });
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::German, QLocale::Germany)}) {
        // Must come before nameCollator(), which takes the default locale at the moment it is
        // called.
        QLocale::setDefault(locale);
        SCOPED_TRACE(locale.name().toStdString());
        expectOrder(nameCollator());
    }
}

} // namespace
} // namespace kestrune

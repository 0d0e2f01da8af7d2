/*
 * Sorts device listings and plain name lists by ordering positions against collation keys made
 * beforehand, then rebuilding the list from those positions. Both overloads share one template,
 * which takes a name and a group number from each item. The group decides before the name does, so
 * a list without groups passes the same number for every item.
 */
#include "session/name_order.h"

#include "base/name_collation.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace kestrune {

namespace {

// Sort keys are computed once per name: a listing of thousands of names then sorts by comparing
// bytes instead of collating each pair again.
template <typename Item, typename NameOf, typename GroupOf>
void stableSortByKeys(QList<Item>& items, NameOf nameOf, GroupOf groupOf) {
    const QCollator collator = nameCollator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(items.size());
    for (const Item& item : items)
        keys.push_back(nameSortKey(collator, nameOf(item)));
    std::vector<qsizetype> indexes(items.size());
    std::iota(indexes.begin(), indexes.end(), 0);
    // The positions start in ascending order and the sort is stable, so items with equal group and
    // key stay as they were listed.
    std::stable_sort(indexes.begin(), indexes.end(), [&](qsizetype a, qsizetype b) {
        const int groupA = groupOf(items[a]);
        const int groupB = groupOf(items[b]);
        if (groupA != groupB)
            return groupA < groupB;
        return keys[a].compare(keys[b]) < 0;
    });
    QList<Item> sorted;
    sorted.reserve(items.size());
    // Moving has to wait until the sort is done, because the comparison still reads the items for
    // their group. Each position occurs once, so no item is moved from twice.
    for (const qsizetype index : indexes)
        sorted.append(std::move(items[index]));
    items = std::move(sorted);
}

} // namespace

void sortInFileManagerOrder(QList<MTPObject>& objects) {
    stableSortByKeys(
        objects, [](const MTPObject& object) { return object.name; },
        [](const MTPObject& object) { return object.isFolder() ? 0 : 1; });
}

void sortInFileManagerOrder(QStringList& names) {
    stableSortByKeys(
        names, [](const QString& name) { return name; }, [](const QString&) { return 0; });
}

} // namespace kestrune

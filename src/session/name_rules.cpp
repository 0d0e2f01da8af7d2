#include "session/name_rules.h"

#include "base/name_collation.h"

#include <QUuid>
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
    std::stable_sort(indexes.begin(), indexes.end(), [&](qsizetype a, qsizetype b) {
        const int groupA = groupOf(items[a]);
        const int groupB = groupOf(items[b]);
        if (groupA != groupB)
            return groupA < groupB;
        return keys[a].compare(keys[b]) < 0;
    });
    QList<Item> sorted;
    sorted.reserve(items.size());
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

bool namesEqualIgnoringCase(const QString& a, const QString& b) {
    return QString::compare(a.normalized(QString::NormalizationForm_C),
                            b.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive) == 0;
}

QString nameKeyIgnoringCase(const QString& name) {
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}

QList<MTPObject> objectsNamed(const QList<MTPObject>& listing, const QString& name) {
    QList<MTPObject> found;
    for (const MTPObject& object : listing) {
        if (namesEqualIgnoringCase(object.name, name))
            found.append(object);
    }
    return found;
}

QString temporaryUploadName() {
    return QStringLiteral(".kestrune-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() +
           QStringLiteral(".uploading");
}

QString childRelativePath(const QString& relativePath, const QString& name) {
    return relativePath.isEmpty() ? name : relativePath + QLatin1Char('/') + name;
}

} // namespace kestrune

#include "session/name_rules.h"

#include "base/localization.h"
#include "base/name_collation.h"
#include "mtp/mtp_byte_reader.h"

#include <QUuid>
#include <algorithm>
#include <numeric>
#include <string_view>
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

namespace {

// Below U+0300 (the combining marks) every character is its own composed form.
bool isAlreadyComposed(QStringView name) {
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x300; });
}

} // namespace

bool namesEqualIgnoringCase(const QString& a, const QString& b) {
    // Names are compared against whole folders per file: skip normalizing the common plain names.
    if (isAlreadyComposed(a) && isAlreadyComposed(b))
        return QString::compare(a, b, Qt::CaseInsensitive) == 0;
    return QString::compare(a.normalized(QString::NormalizationForm_C),
                            b.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive) == 0;
}

QString nameKeyIgnoringCase(const QString& name) {
    // The same shortcut as the comparison: every kept name gets a key.
    if (isAlreadyComposed(name))
        return name.toCaseFolded();
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}

QString pathKeyIgnoringCase(const QString& path) {
    return path.normalized(QString::NormalizationForm_C).toLower();
}

QList<MTPObject> objectsNamed(const QList<MTPObject>& listing, const QString& name) {
    QList<MTPObject> found;
    for (const MTPObject& object : listing) {
        if (namesEqualIgnoringCase(object.name, name))
            found.append(object);
    }
    return found;
}

namespace {

constexpr qsizetype consoleNameBytes = 255;
constexpr char16_t consoleForbidden[] = u"\\:*?\"<>|";

// Long names are cut in the middle of the message; the whole name is in the folder anyway.
QString shownName(const QString& name) {
    constexpr qsizetype shown = 60;
    if (name.size() <= shown)
        return name;
    return name.left(shown / 2) + QChar(u'…') + name.right(shown / 2 - 1);
}

} // namespace

QString consoleForbiddenCharacters() {
    QStringList characters;
    for (const char16_t c : std::u16string_view(consoleForbidden))
        characters.append(QString(QChar(c)));
    return characters.join(QLatin1Char(' '));
}

std::optional<LocalizedText> consoleNameRefusalText(const QString& name) {
    // A PTP string carries at most 254 UTF-16 units besides its terminator.
    if (name.size() > ptpStringMaximumUnits || name.toUtf8().size() > consoleNameBytes)
        return LocalizedText(
            QT_TRID_NOOP("The name “%1” is too long for the console. Use a shorter name, then try again."),
            {shownName(name)});
    QStringList found;
    bool control = false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            control = true;
        else if (std::u16string_view(consoleForbidden).find(c.unicode()) != std::u16string_view::npos &&
                 !found.contains(QString(c)))
            found.append(QString(c));
    }
    if (found.isEmpty() && !control)
        return std::nullopt;
    return LocalizedText::writtenBy([found, control, shown = shownName(name)] {
        QStringList quoted;
        // Each in the quotes of the interface language, as the sentence around them is.
        for (const QString& c : found)
            quoted.append(localizedFormat("“%1”").arg(c).toString());
        if (control)
            quoted.append(localized("a control character"));
        return localizedFormat(
                   "The console does not allow %1 in a name, so “%2” cannot be used. Use a name without "
                   "the characters %3, then try again.")
            .arg(quoted.join(QStringLiteral(", ")))
            .arg(shown)
            .arg(consoleForbiddenCharacters())
            .toString();
    });
}

std::optional<QString> consoleNameRefusal(const QString& name) {
    const std::optional<LocalizedText> refusal = consoleNameRefusalText(name);
    return refusal ? std::optional(refusal->toString()) : std::nullopt;
}

QString temporaryUploadName() {
    return QStringLiteral(".kestrune-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() +
           QStringLiteral(".uploading");
}

QString childRelativePath(const QString& relativePath, const QString& name) {
    return relativePath.isEmpty() ? name : relativePath + QLatin1Char('/') + name;
}

} // namespace kestrune

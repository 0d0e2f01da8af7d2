#include "mtp/dbi_storage_role.h"

#include "mtp/mtp_storage.h"

namespace kestrune::DBIStorageClassifier {

namespace {

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Removes one leading "\s*[0-9]+:\s*", as DBI numbers its storages ("1: SD Card").
QString withoutNumberPrefix(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    const qsizetype digitsStart = i;
    while (i < text.size() && isAsciiDigit(text.at(i)))
        ++i;
    if (i == digitsStart || i >= text.size() || text.at(i) != u':')
        return text;
    ++i;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return text.sliced(i);
}

} // namespace

DBIStorageRole role(const MTPStorage& storage, MTPDeviceProfile profile) {
    if (profile != MTPDeviceProfile::dbi)
        return DBIStorageRole::unknown;
    // The label stands in only for an empty description, tested before any trimming.
    const QString& source = storage.description.isEmpty() ? storage.volumeLabel : storage.description;
    const QString name = withoutNumberPrefix(source).trimmed().toLower();
    if (name == QLatin1String("sd card"))
        return DBIStorageRole::sdCard;
    if (name == QLatin1String("sd card install") || name == QLatin1String("nand install"))
        return DBIStorageRole::installer;
    if (name == QLatin1String("installed games"))
        return DBIStorageRole::installedGames;
    if (name == QLatin1String("saves"))
        return DBIStorageRole::saves;
    if (name == QLatin1String("album"))
        return DBIStorageRole::album;
    return DBIStorageRole::unknown;
}

} // namespace kestrune::DBIStorageClassifier

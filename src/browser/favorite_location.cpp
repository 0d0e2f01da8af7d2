/*
 * Gives a saved folder its title, a subtitle that sets it apart from favourites of the same name,
 * and a spoken address, and converts it to and from JSON. The subtitle adds parent names from the
 * nearest one upwards until no rival ends the same way or the names run out.
 */
#include "browser/favorite_location.h"

namespace kestrune {
namespace {

const QString separator = QStringLiteral(" \u203A ");

QStringList parentsOf(const QStringList& pathNames) {
    return pathNames.mid(0, std::max<qsizetype>(pathNames.size() - 1, 0));
}

QStringList lastOf(const QStringList& names, qsizetype count) {
    // The start is clamped at 0, so a shorter list comes back whole: {dbi} asked for 2 stays {dbi}
    // and differs from {switch, dbi}.
    return names.mid(std::max<qsizetype>(names.size() - count, 0));
}

} // namespace

QString FavoriteLocation::title() const {
    return pathNames.isEmpty() ? storageName : pathNames.last();
}

QString FavoriteLocation::subtitle(const QList<FavoriteLocation>& among) const {
    if (pathNames.isEmpty())
        return {};
    const QStringList parents = parentsOf(pathNames);
    if (parents.isEmpty())
        return storageName;
    QList<QStringList> rivalParents;
    for (const FavoriteLocation& other : among) {
        // The favourite itself is skipped by id, so a second entry for the same place still counts
        // as a rival.
        if (other.id != id && other.profile == profile && other.storageName == storageName &&
            other.title() == title())
            rivalParents.append(parentsOf(other.pathNames));
    }
    qsizetype shown = 1;
    // With parents {switch, dbi} against {other, dbi}, one name gives dbi for both, so `shown`
    // becomes 2 and the loop ends with the full chain. That full chain is not compared again, so
    // identical places end there too.
    while (parents.size() >= 2 && !rivalParents.isEmpty() && shown < parents.size()) {
        const QStringList mine = lastOf(parents, shown);
        const bool ambiguous =
            std::any_of(rivalParents.cbegin(), rivalParents.cend(),
                        [&](const QStringList& rival) { return lastOf(rival, shown) == mine; });
        if (!ambiguous)
            break;
        ++shown;
    }
    QStringList parts{storageName};
    if (shown < parents.size())
        parts.append(QStringLiteral("\u2026"));
    parts.append(lastOf(parents, shown));
    return parts.join(separator);
}

QString FavoriteLocation::spokenAddress() const {
    // A storage root has no subtitle; its title already is the storage name, which would otherwise
    // be read twice.
    if (subtitle({}).isEmpty())
        return title();
    return title() + QStringLiteral(", ") + (QStringList{storageName} + pathNames).join(separator);
}

nlohmann::ordered_json favoriteLocationJson(const FavoriteLocation& favorite) {
    // ordered_json keeps insertion order, so the assignments below fix the order of the written
    // fields.
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (const QString& name : favorite.pathNames)
        names.push_back(name.toStdString());
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = json::uuidText(favorite.id).toStdString();
    object["profile"] = favorite.profile.toStdString();
    object["storageName"] = favorite.storageName.toStdString();
    object["pathNames"] = std::move(names);
    return object;
}

FavoriteLocation readFavoriteLocation(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    FavoriteLocation favorite;
    favorite.id = reader.uuid("id");
    favorite.profile = reader.string("profile");
    favorite.storageName = reader.string("storageName");
    const Json& names = reader.required("pathNames");
    // Checked before the loop because size() of a JSON number is 1: indexing it would raise the
    // library's own type error, without the coding path.
    if (!names.is_array())
        throw JSONDecodingError::typeMismatch(reader.pathOf("pathNames"), QStringLiteral("Array"));
    for (size_t index = 0; index < names.size(); ++index)
        favorite.pathNames.append(json::readString(
            names[index], reader.pathOf("pathNames") + QStringLiteral("[%1]").arg(qulonglong(index))));
    return favorite;
}

} // namespace kestrune

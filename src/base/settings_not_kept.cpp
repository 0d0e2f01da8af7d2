#include "base/settings_not_kept.h"

#include "base/json_coding.h"
#include "base/local_file.h"
#include "base/localization.h"
#include "base/private_json_store.h"

#include <algorithm>

namespace kestrune::SettingsNotKept {

namespace {

const char* const logName = "settings-not-kept";

// A key belongs to the first kind whose rule it matches: the key itself, or a key under it
// ("browser." holds "browser.viewMode"), or for folders any key ending so.
struct Kind {
    const char* key;
    bool prefix;
    const char* name;
};

// The names are what the settings and the window call these things. A key of none of them (the
// settings page shown last, the update offered last) is "other settings".
const Kind kinds[] = {
    {"language", false, QT_TRID_NOOP("language")},
    {"appearance", false, QT_TRID_NOOP("appearance")},
    {"textSize", false, QT_TRID_NOOP("text size")},
    {"mainWindow.", true, QT_TRID_NOOP("window size and position")},
    {"sidebarVisible", false, QT_TRID_NOOP("sidebar")},
    {"browser.", true, QT_TRID_NOOP("how files are shown")},
    {"favoriteLocations", true, QT_TRID_NOOP("favorites")},
    {"connectAutomatically", false, QT_TRID_NOOP("automatic connection")},
    {"Kestrune.Agent.", true, QT_TRID_NOOP("agent access")},
};

std::optional<qsizetype> kindOf(const QString& key) {
    for (qsizetype index = 0; index < qsizetype(std::size(kinds)); ++index) {
        const Kind& kind = kinds[index];
        const QString name = QString::fromLatin1(kind.key);
        if (key == name || (kind.prefix && key.startsWith(name)))
            return index;
    }
    // The folders the file choosers open at ("uploadSourceFolder", "packageSourceFolder", ...).
    if (key.endsWith(QStringLiteral("Folder")))
        return qsizetype(std::size(kinds));
    return std::nullopt;
}

PrivateJsonStore store(const QString& recordPath) {
    PrivateJsonStore::Options options;
    options.logName = QString::fromLatin1(logName);
    options.unreadableFile = PrivateJsonStore::UnreadableFile::replace;
    options.logsReplacedFile = true;
    return PrivateJsonStore(StoreLocation(recordPath), std::move(options));
}

Lost decode(const QByteArray& bytes) {
    const Json document = json::parse(bytes);
    const json::ObjectReader reader(document, QString());
    Lost lost;
    const Json& keys = reader.required("keys");
    if (!keys.is_array())
        throw JSONDecodingError::typeMismatch(reader.pathOf("keys"), QStringLiteral("array"));
    for (std::size_t index = 0; index < keys.size(); ++index)
        lost.keys.append(
            json::readString(keys[index], reader.pathOf("keys") + QStringLiteral("[%1]").arg(index)));
    lost.allHeldByALock = reader.boolean("allHeldByALock");
    return lost;
}

} // namespace

QString recordPath(const AppConfiguration& configuration) {
    return StoreLocation::forLaunch(configuration, QStringLiteral("settings-not-kept.json"),
                                    QStringLiteral("settings-not-kept.json"))
        .filePath;
}

void record(const QString& recordPath, const Lost& lost) {
    PrivateJsonStore file = store(recordPath);
    Lost merged;
    file.load([&merged](const QByteArray& bytes) { merged = decode(bytes); });
    for (const QString& key : lost.keys)
        if (!merged.keys.contains(key))
            merged.keys.append(key);
    merged.keys.sort();
    merged.allHeldByALock = merged.allHeldByALock && lost.allHeldByALock;
    Json keys = Json::array();
    for (const QString& key : std::as_const(merged.keys))
        keys.push_back(json::string(key));
    file.persist(json::serialize(Json{{"keys", keys}, {"allHeldByALock", merged.allHeldByALock}}));
}

std::optional<QString> take(const QString& recordPath) {
    // Made first: it sweeps what a quit killed in the middle of a write left, record or none.
    PrivateJsonStore file = store(recordPath);
    if (!fs::itemExists(recordPath))
        return std::nullopt;
    std::optional<Lost> lost;
    file.load([&lost](const QByteArray& bytes) { lost = decode(bytes); });
    fs::removeFile(recordPath);
    const QStringList named = kindsOf(lost ? lost->keys : QStringList());
    QStringList sentences;
    if (named.isEmpty() || named == QStringList{localized("other settings")})
        sentences << localized("Some settings you changed in the last session were not kept.");
    else
        sentences << localizedFormat("Some settings you changed in the last session were not kept: %1.")
                         .arg(named.join(QStringLiteral(", ")))
                         .toString();
    // A record that cannot be read says no more than that.
    if (lost && lost->allHeldByALock)
        sentences << localized("Another program was still using the settings file when Kestrune quit.");
    else if (lost)
        sentences << localized("Kestrune could not write the settings file when it quit.");
    sentences << localized("Check them and set them again where needed.");
    return sentences.join(QLatin1Char(' '));
}

QStringList kindsOf(const QStringList& keys) {
    QList<qsizetype> found;
    bool others = false;
    for (const QString& key : keys) {
        if (const std::optional<qsizetype> kind = kindOf(key)) {
            if (!found.contains(*kind))
                found.append(*kind);
        } else {
            others = true;
        }
    }
    std::sort(found.begin(), found.end());
    QStringList names;
    for (const qsizetype kind : std::as_const(found))
        names << (kind < qsizetype(std::size(kinds)) ? localized(kinds[kind].name)
                                                     : localized("folders chosen last"));
    if (others)
        names << localized("other settings");
    return names;
}

} // namespace kestrune::SettingsNotKept

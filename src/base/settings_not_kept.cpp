#include "base/settings_not_kept.h"

#include "base/json_coding.h"
#include "base/kestrune_log.h"
#include "base/local_file.h"
#include "base/localization.h"
#include "base/own_file.h"
#include "base/private_json_store.h"
#include "base/settings_store.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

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

QString logContext(const char* what) {
    return QString::fromLatin1(logName) + QLatin1Char('.') + QLatin1String(what);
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

// The record's bytes, read no further than a record can hold; nothing when nothing is there.
// Anything else standing at its name is refused unopened (RefusedFileError), so that a FIFO never
// holds up a start and a huge file costs nothing.
std::optional<QByteArray> readRecord(const QString& recordPath) {
    return fs::readOwnFile(recordPath, maximumRecordSize);
}

// What stands at the record's name (a link not followed): its kind and identity, and for a
// regular file its size and last change too, since a record is written anew beside it and renamed
// over it. A folder or a FIFO keeps its mark whatever is put in or through it.
struct Standing {
    bool isFolder = false;
    QString mark;
};

std::optional<Standing> standingAt(const QString& recordPath) {
    struct stat named {};
    // A name this user cannot even look at tells nothing, as none.
    if (::lstat(fs::encodedPath(recordPath).constData(), &named) != 0)
        return std::nullopt;
    const quint32 kind = named.st_mode & S_IFMT;
    QString mark =
        QStringLiteral("%1:%2:%3").arg(kind, 0, 8).arg(quint64(named.st_dev)).arg(quint64(named.st_ino));
    if (S_ISREG(named.st_mode) || S_ISLNK(named.st_mode))
        mark += QStringLiteral(":%1:%2.%3")
                    .arg(qint64(named.st_size))
                    .arg(qint64(named.st_mtim.tv_sec))
                    .arg(qint64(named.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'));
    return Standing{S_ISDIR(named.st_mode), mark};
}

// Removes the name (a link itself, never what it points to); a folder stays, and so does what is in
// it. Whether the name is gone. A failure is logged where `logged` (once for the item: later starts
// try again quietly).
bool removeName(const QString& recordPath, const Standing& standing, bool logged) {
    if (standing.isFolder)
        return false;
    const int error = fs::removeFile(recordPath);
    if (error == 0 || error == ENOENT)
        return true;
    if (logged)
        KestruneLog::error(FileSystemError(QStringLiteral(QT_TRID_NOOP("remove")), recordPath, error),
                           logContext("remove.failed"));
    return false;
}

// One key of each kind, which tells the user the same.
QStringList oneKeyOfEachKind(const QStringList& keys) {
    QStringList kept;
    QList<std::optional<qsizetype>> seen;
    for (const QString& key : keys) {
        const std::optional<qsizetype> kind = kindOf(key);
        if (seen.contains(kind))
            continue;
        seen.append(kind);
        kept.append(key);
    }
    return kept;
}

QByteArray encode(const Lost& lost) {
    Json keys = Json::array();
    for (const QString& key : std::as_const(lost.keys))
        keys.push_back(json::string(key));
    return json::serialize(Json{{"keys", keys}, {"allHeldByALock", lost.allHeldByALock}});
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
    try {
        if (const std::optional<QByteArray> bytes = readRecord(recordPath))
            merged = decode(*bytes);
    } catch (const std::exception& error) {
        // Replaced: what it held cannot be told anyway.
        merged = {};
        KestruneLog::error(error, logContext("load.failed"));
    }
    bool lostAny = false;
    for (const QString& key : lost.keys) {
        // The mark of a record told earlier is no setting the user changed.
        if (key == QLatin1String(toldKey))
            continue;
        lostAny = true;
        if (!merged.keys.contains(key))
            merged.keys.append(key);
    }
    if (!lostAny)
        return;
    merged.keys.sort();
    merged.allHeldByALock = merged.allHeldByALock && lost.allHeldByALock;
    QByteArray bytes = encode(merged);
    if (bytes.size() > maximumRecordSize) {
        merged.keys = oneKeyOfEachKind(merged.keys);
        bytes = encode(merged);
    }
    if (bytes.size() > maximumRecordSize) {
        merged.keys.clear();
        bytes = encode(merged);
    }
    file.persist(bytes);
}

std::optional<QString> take(const QString& recordPath, SettingsStore& notes) {
    // Made first: it sweeps what a quit killed in the middle of a write left, record or none.
    const PrivateJsonStore file = store(recordPath);
    const QString toldMark = notes.value(QString::fromLatin1(toldKey)).toString();
    const auto forgetTold = [&notes, &toldMark] {
        if (!toldMark.isEmpty())
            notes.remove(QString::fromLatin1(toldKey));
    };
    const std::optional<Standing> standing = standingAt(recordPath);
    if (!standing) {
        forgetTold();
        return std::nullopt;
    }
    if (standing->mark == toldMark) {
        // Told at an earlier start that could not remove it: it goes once it can, untold.
        if (removeName(recordPath, *standing, false))
            forgetTold();
        return std::nullopt;
    }
    std::optional<Lost> lost;
    try {
        if (const std::optional<QByteArray> bytes = readRecord(recordPath))
            lost = decode(*bytes);
    } catch (const std::exception& error) {
        KestruneLog::error(error, logContext("load.failed"));
    }
    if (removeName(recordPath, *standing, true))
        forgetTold();
    else
        notes.setValue(QString::fromLatin1(toldKey), standing->mark);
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

#pragma once

#include "library/game_library_metadata.h"
#include "library/game_library_view.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <memory>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune::testing {

// What the library screen reads, held in memory: a listing, a snapshot and icons answered at once
// (a picture of the palette colour per title, or none), each icon request counted.
class GameLibraryViewData : public QObject {
    Q_OBJECT
public:
    QList<MTPObject> listed;
    bool loading = false;
    std::optional<GameLibrarySnapshot> snapshot;
    SyntheticGameOrder order;
    QHash<QString, GameLibraryEntry> entriesByName;
    quint64 iconGeneration = 0;
    bool iconsAnswer = true;
    int iconRequests = 0;
    // The interest each icon request was made with, in order.
    QList<std::stop_token> interests;
    QList<std::pair<MTPObject, std::optional<GameLibraryEntry>>> opened;

    void setSnapshot(std::optional<GameLibrarySnapshot> value) {
        snapshot = std::move(value);
        order = snapshot ? SyntheticGameOrder(*snapshot) : SyntheticGameOrder();
        entriesByName = GameLibraryMetadata::entriesByName(snapshot);
        ++iconGeneration;
        emit changed();
    }
    void setListed(QList<MTPObject> objects, bool isLoading = false) {
        listed = std::move(objects);
        loading = isLoading;
        emit changed();
    }

    static MTPObject folder(quint32 id, const QString& name, std::optional<qint64> modified = std::nullopt) {
        MTPObject object;
        object.id = id;
        object.storageID = 0x10001;
        object.name = name;
        object.format = MTPObjectFormat::association;
        if (modified)
            object.modifiedAt = QDateTime::fromSecsSinceEpoch(*modified, Qt::UTC);
        return object;
    }
    static GameLibrarySnapshot snapshotOf(int count) {
        static const QStringList words{"Legend",     "Kart",    "Party", "Quest",  "Odyssey", "Arena",
                                       "Chronicles", "Tactics", "Café",  "Island", "Racer",   "Saga"};
        GameLibrarySnapshot made;
        for (int index = 0; index < count; ++index) {
            GameLibraryEntry entry;
            entry.titleId = QStringLiteral("%1").arg(0x0100000000000000ull + quint64(index) * 0x2000, 16, 16,
                                                     QLatin1Char('0'));
            entry.name = QStringLiteral("%1 %2 %3")
                             .arg(words[index % words.size()], words[(index / words.size()) % words.size()])
                             .arg(index);
            entry.lastPlayedAt = 1'700'000'000 + quint64((index * 7919) % 100'000);
            if (index % 3 != 0)
                entry.playtimeNanoseconds = quint64(index) * 61'000'000'000ull;
            if (index % 2 == 0)
                entry.launchCount = quint64(index * 3);
            made.games.append(entry);
        }
        return made;
    }

    GameLibraryViewServices services() {
        GameLibraryViewServices result;
        result.listedObjects = [this] { return listed; };
        result.isLoading = [this] { return loading; };
        result.hasSnapshot = [this] { return snapshot.has_value(); };
        result.syntheticOrder = [this] { return &order; };
        result.entryFor = [this](const QString& name) -> std::optional<GameLibraryEntry> {
            const auto found = entriesByName.constFind(GameLibraryMetadata::normalizedName(name));
            return found == entriesByName.constEnd() ? std::nullopt : std::optional(*found);
        };
        result.iconLoader = [this](const std::optional<GameLibraryEntry>& entry) -> GameImageLoader {
            return [this, entry](std::stop_token interest) {
                ++iconRequests;
                interests.append(interest);
                return icon(iconsAnswer ? entry : std::nullopt);
            };
        };
        result.iconGeneration = [this] { return iconGeneration; };
        result.observe = [this](QObject* context, std::function<void()> onChange) {
            QObject::connect(this, &GameLibraryViewData::changed, context, onChange);
        };
        result.openDetail = [this](const MTPObject& game, const std::optional<GameLibraryEntry>& entry) {
            opened.append({game, entry});
        };
        result.reduceMotion = [] { return true; };
        return result;
    }

signals:
    void changed();

private:
    static QCoro::Task<std::optional<QImage>> icon(std::optional<GameLibraryEntry> entry) {
        if (!entry)
            co_return std::nullopt;
        QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
        const uint seed = qHash(entry->titleId);
        image.fill(QColor::fromHsv(int(seed % 360), 150, 210));
        co_return image;
    }
};

} // namespace kestrune::testing

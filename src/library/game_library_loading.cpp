#include "base/errors.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "library/game_library.h"
#include "library/game_title_id.h"
#include "mtp/dbi_storage_role.h"
#include "mtp/mtp_sentinels.h"
#include "session/mtp_device_session.h"

#include <QFileInfo>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace kestrune {

// What one load carries through its waits: the session it reads and the browser listing it
// belongs to.
struct GameLibrary::Load {
    SessionLease lease;
    std::shared_ptr<MTPDeviceSession> session;
    quint64 generation = 0;
    std::stop_token token;
};

namespace {

// A load that was superseded ends here, silently.
struct Superseded {};

bool sameName(const QString& name, const char* wanted) {
    return QString::compare(name, QLatin1String(wanted), Qt::CaseInsensitive) == 0;
}

std::optional<MTPObject> firstFolder(const QList<MTPObject>& objects, const char* name) {
    for (const MTPObject& object : objects)
        if (object.isFolder() && sameName(object.name, name))
            return object;
    return std::nullopt;
}

bool isInstalledApplicationsListing(const MTPObject& object) {
    return !object.isFolder() &&
           object.name.contains(QLatin1String("InstalledApplications"), Qt::CaseInsensitive) &&
           sameName(QFileInfo(object.name).suffix(), "csv");
}

// An icon file's key: its name without the last extension, upper-cased, when that is 16
// user-perceived characters; they need not be hexadecimal.
std::optional<QString> iconKey(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // A name that is all extension (".png") keeps itself as its stem.
    const QString stem = GameTitleID::key(dot > 0 ? fileName.left(dot) : fileName);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, stem);
    int characters = 0;
    while (graphemes.toNextBoundary() > 0 && characters <= 16)
        ++characters;
    if (characters != 16)
        return std::nullopt;
    return stem;
}

QList<MTPObject> list(std::shared_ptr<MTPDeviceSession> session, quint32 storageID, quint32 parentID,
                      std::stop_token token) {
    return session->list(storageID, parentID, token);
}

} // namespace

QCoro::Task<void> GameLibrary::loadGameLibrarySnapshotIfAvailable(std::optional<SessionLease> lease,
                                                                  std::stop_token token) {
    QPointer<GameLibrary> self(this);
    if (sessionController_.snapshot().profile != MTPDeviceProfile::dbi || model_.isDemoMode() || !browser_)
        co_return;
    if (!lease)
        lease = sessionController_.capturedLease();
    if (!lease)
        co_return;
    std::shared_ptr<MTPDeviceSession> session = sessionController_.mtpSession(*lease);
    if (!session)
        co_return;
    auto flow = std::make_shared<Load>(
        Load{*lease, std::move(session), browser_->state().requestID.rawValue, std::move(token)});
    auto running = load(self, std::move(flow));
    co_await std::move(running);
}

bool GameLibrary::isCurrent(const Load& load) const {
    return sessionController_.isCurrent(load.lease) &&
           sessionController_.mtpSession(load.lease) == load.session && browser_ &&
           browser_->state().requestID.rawValue == load.generation;
}

QCoro::Task<void> GameLibrary::load(QPointer<GameLibrary> self, std::shared_ptr<Load> flow) {
    auto dbi = loadDBIInstalledApplications(self, flow);
    const bool publishedListing = co_await std::move(dbi);
    if (!self || !self->isCurrent(*flow))
        co_return;

    std::optional<MTPStorage> sdCard;
    for (const MTPStorage& storage : self->sessionController_.snapshot().storages) {
        if (DBIStorageClassifier::role(storage, MTPDeviceProfile::dbi) == DBIStorageRole::sdCard) {
            sdCard = storage;
            break;
        }
    }
    if (!sdCard)
        co_return;

    const std::shared_ptr<MTPDeviceSession> session = flow->session;
    const std::stop_token token = flow->token;
    // After every wait: cancellation first, then currency.
    const auto settle = [&self, &flow] {
        checkCancellation(flow->token);
        if (!self || !self->isCurrent(*flow))
            throw Superseded{};
    };
    try {
        const quint32 storageID = sdCard->id;
        auto listing = runOnDevice(
            [session, storageID, token] { return list(session, storageID, mtp::rootParent, token); });
        const QList<MTPObject> root = co_await std::move(listing);
        settle();
        const std::optional<MTPObject> switchFolder = firstFolder(root, "switch");
        if (!switchFolder)
            co_return;
        auto switchListing = runOnDevice([session, storageID, id = switchFolder->id, token] {
            return list(session, storageID, id, token);
        });
        const QList<MTPObject> switchObjects = co_await std::move(switchListing);
        settle();
        const std::optional<MTPObject> companion = firstFolder(switchObjects, "Kestrune");
        if (!companion)
            co_return;
        auto companionListing = runOnDevice(
            [session, storageID, id = companion->id, token] { return list(session, storageID, id, token); });
        const QList<MTPObject> companionObjects = co_await std::move(companionListing);
        settle();

        std::optional<GameLibrarySnapshot> snapshot;
        if (!publishedListing) {
            const auto file =
                std::find_if(companionObjects.cbegin(), companionObjects.cend(), [](const MTPObject& object) {
                    return !object.isFolder() && sameName(object.name, "library.json");
                });
            if (file == companionObjects.cend())
                co_return;
            auto reading = runOnDevice([session, object = *file, token] {
                return session->inlineData(object, maximumFileSize, token);
            });
            const std::optional<QByteArray> bytes = co_await std::move(reading);
            if (!bytes)
                co_return;
            settle();
            snapshot = GameLibrarySnapshot::decode(*bytes);
        }

        QHash<QString, MTPObject> iconObjects;
        if (const std::optional<MTPObject> icons = firstFolder(companionObjects, "icons")) {
            auto iconListing = runOnDevice(
                [session, storageID, id = icons->id, token] { return list(session, storageID, id, token); });
            const QList<MTPObject> iconFiles = co_await std::move(iconListing);
            settle();
            for (const MTPObject& object : iconFiles) {
                if (object.isFolder())
                    continue;
                if (const std::optional<QString> key = iconKey(object.name))
                    iconObjects.insert(*key, object);
            }
        }
        settle();
        self->publish(std::move(snapshot), std::move(iconObjects));
    } catch (const Superseded&) {
    } catch (const CancellationError&) {
    } catch (const std::exception& error) {
        if (self)
            self->log(KestruneLog::Level::warn,
                      QStringLiteral("game-library.companion.unavailable error=") + describeError(error));
    }
}

QCoro::Task<bool> GameLibrary::loadDBIInstalledApplications(QPointer<GameLibrary> self,
                                                            std::shared_ptr<Load> flow) {
    // Installed-games storages first; each group keeps the device's order.
    QList<MTPStorage> storages = self->sessionController_.snapshot().storages;
    std::stable_partition(storages.begin(), storages.end(), [](const MTPStorage& storage) {
        return DBIStorageClassifier::role(storage, MTPDeviceProfile::dbi) == DBIStorageRole::installedGames;
    });
    const std::shared_ptr<MTPDeviceSession> session = flow->session;
    const std::stop_token token = flow->token;
    for (const MTPStorage& storage : std::as_const(storages)) {
        const QString name = storage.displayName();
        try {
            const quint32 storageID = storage.id;
            auto listing = runOnDevice(
                [session, storageID, token] { return list(session, storageID, mtp::rootParent, token); });
            const QList<MTPObject> root = co_await std::move(listing);
            checkCancellation(token);
            if (!self || !self->isCurrent(*flow))
                co_return false;
            const auto file = std::find_if(root.cbegin(), root.cend(), isInstalledApplicationsListing);
            if (file == root.cend())
                continue;
            auto reading = runOnDevice([session, object = *file, token] {
                return session->inlineData(object, maximumFileSize, token);
            });
            const std::optional<QByteArray> bytes = co_await std::move(reading);
            if (!self)
                co_return false;
            if (!bytes) {
                self->log(KestruneLog::Level::warn,
                          QStringLiteral("game-library.dbi-csv.empty storage=%1 reported-bytes=%2")
                              .arg(name, QString::number(file->size)));
                continue;
            }
            checkCancellation(token);
            if (!self->isCurrent(*flow))
                co_return false;
            std::optional<GameLibrarySnapshot> snapshot =
                GameLibrarySnapshot::decodeDBIInstalledApplicationsCSV(*bytes);
            if (!snapshot) {
                self->log(KestruneLog::Level::warn,
                          QStringLiteral("game-library.dbi-csv.invalid storage=%1 bytes=%2")
                              .arg(name, QString::number(bytes->size())));
                continue;
            }
            checkCancellation(token);
            if (!self->isCurrent(*flow))
                co_return false;
            const qsizetype games = snapshot->games.size();
            self->publish(std::move(snapshot), {});
            self->log(KestruneLog::Level::info,
                      QStringLiteral("game-library.dbi-csv.ready games=%1 storage=%2")
                          .arg(QString::number(games), name));
            co_return true;
        } catch (const CancellationError&) {
            co_return false;
        } catch (const std::exception& error) {
            if (!self)
                co_return false;
            self->log(KestruneLog::Level::warn,
                      QStringLiteral("game-library.dbi-csv.storage-failed storage=%1 error=%2")
                          .arg(name, describeError(error)));
        }
    }
    // Every storage of the picture as it is now, in the device's order.
    if (self) {
        QStringList names;
        for (const MTPStorage& storage : self->sessionController_.snapshot().storages)
            names.append(storage.displayName());
        self->log(KestruneLog::Level::warn,
                  QStringLiteral("game-library.dbi-csv.not-found storages=") + names.join(u'|'));
    }
    co_return false;
}

} // namespace kestrune

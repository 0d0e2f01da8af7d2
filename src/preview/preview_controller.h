#pragma once

#include "browser/browser_presentation_rules.h"
#include "connection/app_model.h"
#include "connection/device_session_snapshot.h"
#include "preview/preview_item.h"
#include "session/download_request.h"
#include "ui/loaded_app_image.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class MTPDeviceSession;

// Where one object stands in the list the preview steps through.
struct PreviewPosition {
    int index = 0;
    int count = 0;

    friend bool operator==(const PreviewPosition&, const PreviewPosition&) = default;
};

// What the preview reads and calls of the file browser; the composition root fills it.
struct PreviewBrowser {
    // The current listing, in listing order.
    std::function<QList<MTPObject>()> listedObjects;
    std::function<QSet<quint32>()> selection;
    std::function<void(const QSet<quint32>&)> select;
    std::function<BrowserPresentationOptions()> options;
};

// The browser's thumbnail loads and their cache, which the preview's thumbnails share.
struct PreviewThumbnails {
    // Ends the pending loads so that the device serves the preview first.
    std::function<void()> cancelLoads;
    std::function<std::optional<LoadedAppImage>(quint32 handle)> cached;
    std::function<void(quint32 handle, LoadedAppImage image)> store;
};

// Turns a wish to see a device file into a local copy the preview shows: it downloads the file
// into a per-use "Quick Look" folder under a read token, publishes it as the preview item, keeps
// the last three copies so stepping back and forth needs no device work, and drops every result
// that arrives after the user moved on, closed the preview or lost the device (task identity,
// generation and session lease are checked after every wait).
//
// A file larger than largestPreview, or than the temporary root's free space less
// reservedFreeSpace, is not downloaded: the preview says to download it instead. A download the
// user abandons (the preview closed, or another file wanted) is stopped at once and the device
// told to stop sending, so the device is free again whatever was left of the file, on the same
// connection. Every copy that leaves goes with its per-use folder.
//
// Main thread; the download runs on a device worker.
class PreviewController : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype cachedCopies = 3;
    static constexpr quint64 largestPreview = quint64(2) << 30;
    static constexpr quint64 reservedFreeSpace = quint64(256) << 20;
    static constexpr int thumbnailPixelSize = 128;

    struct Services {
        AppModel& model;
        PreviewBrowser browser;
        PreviewThumbnails thumbnails;
    };
    struct Options {
        // Empty: the private temporary folder.
        QString temporaryRoot;
        // The bytes free for the user at the folder (or the nearest existing folder above it);
        // empty: the file system's answer. Nothing when it cannot be told.
        std::function<std::optional<quint64>(const QString& folder)> freeSpace;
        // The download itself, on a device worker; empty: the session's downloadTree.
        std::function<void(MTPDeviceSession& session, const DownloadRequest& request, std::stop_token stop)>
            download;
    };

    PreviewController(Services services, Options options = {}, QObject* parent = nullptr);
    ~PreviewController() override;

    // --- State ---
    const std::optional<PreviewItem>& previewItem() const { return previewItem_; }
    bool isPreparingPreview() const { return isPreparingPreview_; }
    const std::optional<quint32>& requestedPreviewObjectID() const { return requestedPreviewObjectID_; }
    const QList<MTPObject>& previewNavigationObjects() const { return previewNavigationObjects_; }
    quint64 previewGeneration() const { return previewGeneration_; }
    bool hasPreviewTask() const { return previewTaskID_.has_value(); }
    // The prepared copies by handle, and their handles from least to most recently shown.
    const QHash<quint32, QString>& previewCachedURLs() const { return previewCachedURLs_; }
    const QList<quint32>& previewCacheOrder() const { return previewCacheOrder_; }

    // --- Commands ---
    // Previews the browser's one selected file; silently nothing for no selection, several, a
    // folder, demo mode, a running operation or no MTP session.
    void quickLookSelection();
    // The pictures and films the browser shows when the object is one of them, else all the files
    // it shows, in its order; the object alone when it is not shown.
    QList<MTPObject> previewCandidates(const MTPObject& object) const;
    // Moves that many places in the list (no wrap-around).
    void navigatePreview(int step);
    std::optional<MTPObject> previewObject(quint32 handle, int offset) const;
    // A file chosen while another device operation runs is fetched when that operation ends.
    void selectPreview(quint32 handle);
    std::optional<PreviewPosition> previewPosition(quint32 handle) const;
    bool canNavigatePreviewBackward() const;
    bool canNavigatePreviewForward() const;
    // Ends the preview: a new generation, every copy and its folder gone, a running download
    // stopped.
    void closePreview();
    // Stops a first preview before its sheet appears, as closing it would; nothing once a file is
    // shown (its sheet closes the preview then).
    void cancelPreparingPreview();
    // The connection is gone: the download stops, the list empties; a shown file stays.
    void handleConnectionLost();

    // A thumbnail of a prepared copy only (never the device): from the shared cache, else decoded
    // off the main thread and cached while the copy is still the prepared one. Never throws.
    QCoro::Task<std::optional<LoadedAppImage>> cachedPreviewImage(MTPObject object);

signals:
    // Any of the state above changed.
    void changed();

private:
    struct Download {
        MTPObject object;
        std::shared_ptr<MTPDeviceSession> session;
        SessionLease lease;
        QUuid taskID;
        AppModel::OperationToken token;
        quint64 generation = 0;
        QDateTime start;
        // The copy's path once known, so that every way out can remove it.
        std::shared_ptr<QString> destination;
    };

    std::optional<quint32> currentHandle() const;
    void startWaitingRequest();
    std::optional<MTPObject> navigationEntry(quint32 handle) const;
    std::optional<QString> preparedCopy(quint32 handle) const;
    void startPreviewDownload(const MTPObject& object, std::shared_ptr<MTPDeviceSession> session,
                              SessionLease lease);
    // A reason not to download the object, shown to the user; nothing when it may be.
    std::optional<QString> refusal(const MTPObject& object) const;
    static QCoro::Task<void> download(QPointer<PreviewController> self, Download download,
                                      std::stop_token stop);
    bool finishPreparedPreview(const Download& download, const QString& path);
    // After a download that was not wanted: the next wanted file, unless it is on screen already.
    void followRequest(const Download& download);
    bool releasePreviewTask(const QUuid& taskID, const SessionLease& lease,
                            const AppModel::OperationToken& token);
    void failed(const Download& download, const std::exception& error);
    void cachePreview(const QString& path, quint32 handle);
    void touchPreviewCache(quint32 handle);
    void show(const MTPObject& object, const QString& path);
    QString temporaryRoot() const;

    AppModel& model_;
    const PreviewBrowser browser_;
    const PreviewThumbnails thumbnails_;
    const Options options_;

    std::optional<PreviewItem> previewItem_;
    bool isPreparingPreview_ = false;
    std::optional<quint32> requestedPreviewObjectID_;
    std::optional<QUuid> previewTaskID_;
    std::optional<std::stop_source> previewTaskStop_;
    // The object the running download fetches, and whether it was stopped because the user wants
    // another file now.
    std::optional<quint32> previewTaskObjectID_;
    bool previewTaskAbandoned_ = false;
    std::optional<QString> previewTemporaryURL_;
    QHash<quint32, QString> previewCachedURLs_;
    QList<quint32> previewCacheOrder_;
    QList<MTPObject> previewNavigationObjects_;
    quint64 previewGeneration_ = 0;
};

// Removes a prepared copy together with its per-use folder; errors are ignored.
void removePreviewCopy(const QString& path);

} // namespace kestrune

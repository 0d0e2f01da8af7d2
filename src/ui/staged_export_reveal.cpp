/*
 * Turns file paths into file URLs and hands them to the clipboard and the desktop's file manager.
 * revealStagedCopies fills the clipboard, then goes on through revealInFileManager, which tries a
 * D-Bus call first and opens the first path's folder itself when the session bus is not connected.
 * A call that was sent but fails is dealt with later from the event loop, so true can mean only
 * that the request went out.
 */
#include "ui/staged_export_reveal.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace kestrune {

namespace {

QList<QUrl> fileUrls(const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    return urls;
}

void openFolder(const QString& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// Asks the file manager to show the items without waiting on the main thread; when it does not
// answer (none on the bus, or it refuses), the folder is opened instead. False when the bus is
// unreachable, so the caller can open the folder itself.
bool showInFileManager(const QList<QUrl>& urls, const QString& folder) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    QStringList uris;
    for (const QUrl& url : urls)
        uris.append(url.toString(QUrl::FullyEncoded));
    call << uris << QString();
    // Without a parent, the watcher lives until its own handler deletes it. The 3000 ms limit
    // turns silence into an error, which opens the folder.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000));
    // The folder is captured by value because the handler runs after this function has returned.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder](QDBusPendingCallWatcher* done) {
                         if (done->isError())
                             openFolder(folder);
                         done->deleteLater();
                     });
    return true;
}

} // namespace

QByteArray uriList(const QStringList& paths) {
    QByteArray list;
    for (const QUrl& url : fileUrls(paths))
        list += url.toEncoded() + "\r\n";
    return list;
}

bool revealStagedCopies(const QStringList& paths) {
    if (paths.isEmpty())
        return false;
    const QList<QUrl> urls = fileUrls(paths);
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        auto* data = new QMimeData;
        data->setData(QStringLiteral("text/uri-list"), uriList(paths));
        data->setUrls(urls);
        // The clipboard takes ownership of data.
        clipboard->setMimeData(data);
    }
    return revealInFileManager(paths);
}

bool revealInFileManager(const QStringList& paths) {
    if (paths.isEmpty())
        return false;
    // The fallback opens one folder only, so paths lying in other folders are not shown by it.
    const QString folder = QFileInfo(paths.first()).absolutePath();
    if (showInFileManager(fileUrls(paths), folder))
        return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace kestrune

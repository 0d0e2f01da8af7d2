#include "ui/staged_export_reveal.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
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

bool showInFileManager(const QList<QUrl>& urls) {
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
    // Short: without a file manager on the bus the call fails at once or times out.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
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
        clipboard->setMimeData(data);
    }
    if (showInFileManager(urls))
        return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath()));
}

} // namespace kestrune

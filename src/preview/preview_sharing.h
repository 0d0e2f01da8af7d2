#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

class QImage;
class QMimeData;

namespace kestrune {

class ManagedTemporaryFileLease;

// What the Share menu of the preview offers.
enum class PreviewShareAction { copy, open, showInFileManager, email };

// The desktop calls behind sharing, so tests can watch them.
struct PreviewShareSystem {
    // Takes the data.
    std::function<void(QMimeData*)> setClipboard;
    std::function<bool(const QUrl&)> openUrl;
    std::function<bool(const QString& path)> showInFileManager;
    // The full path of the mail hand-over program; empty when there is none.
    std::function<QString()> findEmailProgram;
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;

    // The clipboard, the desktop's default applications, FileManager1 and xdg-email on PATH.
    static PreviewShareSystem desktop();
};

// Hands a previewed file to other programs, always as a private copy in a "Sharing" lease, never
// the preview's own download, which the preview may delete at any moment. A paste, the default
// application or a mail program may read the copy long after the menu closed and nothing tells
// when they are done, so every lease is kept until releaseAll() (the run-time stop); the start-up
// sweep removes what a crash left. Main thread; the copy is made on a worker.
class PreviewSharing : public QObject {
    Q_OBJECT

public:
    // An empty root: the private temporary folder.
    explicit PreviewSharing(PreviewShareSystem system = PreviewShareSystem::desktop(),
                            QString temporaryRoot = {}, QObject* parent = nullptr);
    ~PreviewSharing() override;

    // Email only while a mail program is installed.
    QList<PreviewShareAction> availableActions() const;
    static QString actionText(PreviewShareAction action);

    // Copies the file into a fresh lease and hands the copy over: Copy puts it on the clipboard
    // as text/uri-list (with the picture itself for an image), Open opens it with its default
    // application, Show in File Manager shows it selected in its folder, Email attaches it to a
    // new mail. When the copy cannot be made, the error goes to the log and nothing else happens.
    // False when nothing was handed over.
    QCoro::Task<bool> share(PreviewShareAction action, QString path, bool isImage);

    // The copies still held, oldest first.
    QStringList sharedPaths() const;
    // Drops every lease: their folders go with them.
    void releaseAll();

private:
    bool handOver(PreviewShareAction action, const QString& copy, const QImage& image);

    PreviewShareSystem system_;
    QString temporaryRoot_;
    std::vector<std::shared_ptr<ManagedTemporaryFileLease>> leases_;
};

} // namespace kestrune

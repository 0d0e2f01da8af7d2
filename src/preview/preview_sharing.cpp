#include "preview/preview_sharing.h"

#include "base/feature_temporary_directory.h"
#include "base/kestrune_log.h"
#include "base/localization.h"
#include "base/temporary_file_lease.h"
#include "ui/staged_export_reveal.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QtConcurrent>
#include <exception>
#include <qcoro/qcorofuture.h>

namespace kestrune {

namespace {

// Filled by the worker and emptied by the flow: a future would keep a returned lease for as long
// as any copy of it lives, and a lease must go exactly when it is released.
struct PreparedCopy {
    std::shared_ptr<ManagedTemporaryFileLease> lease;
    // The picture for the clipboard, decoded beside the copy.
    QImage image;
    std::exception_ptr error;
};

} // namespace

PreviewShareSystem PreviewShareSystem::desktop() {
    return {
        [](QMimeData* data) {
            if (QClipboard* clipboard = QGuiApplication::clipboard())
                clipboard->setMimeData(data);
            else
                delete data;
        },
        [](const QUrl& url) { return QDesktopServices::openUrl(url); },
        [](const QString& path) { return revealInFileManager({path}); },
        [] { return QStandardPaths::findExecutable(QStringLiteral("xdg-email")); },
        [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        },
    };
}

PreviewSharing::PreviewSharing(PreviewShareSystem system, QString temporaryRoot, QObject* parent)
    : QObject(parent)
    , system_(std::move(system))
    , temporaryRoot_(std::move(temporaryRoot)) {}

PreviewSharing::~PreviewSharing() = default;

QList<PreviewShareAction> PreviewSharing::availableActions() const {
    QList<PreviewShareAction> actions{PreviewShareAction::copy, PreviewShareAction::open,
                                      PreviewShareAction::showInFileManager};
    if (system_.findEmailProgram && !system_.findEmailProgram().isEmpty())
        actions.append(PreviewShareAction::email);
    return actions;
}

QString PreviewSharing::actionText(PreviewShareAction action) {
    switch (action) {
    case PreviewShareAction::copy:
        return localized("Copy");
    case PreviewShareAction::open:
        return localized("Open with Default Application");
    case PreviewShareAction::showInFileManager:
        return localized("Show in File Manager");
    case PreviewShareAction::email:
        break;
    }
    return localized("Email…");
}

QCoro::Task<bool> PreviewSharing::share(PreviewShareAction action, QString path, bool isImage) {
    QPointer<PreviewSharing> self(this);
    // Usually a hard link beside the preview's copy, but a copy across volumes takes its time.
    const bool decode = isImage && action == PreviewShareAction::copy;
    auto slot = std::make_shared<PreparedCopy>();
    QFuture<void> preparing = QtConcurrent::run([path, decode, root = temporaryRoot_, slot] {
        try {
            slot->lease = ManagedTemporaryFileLease::copying(
                path, QString::fromLatin1(TemporaryFeature::sharing), root);
            if (decode)
                slot->image = QImage(slot->lease->path());
        } catch (...) {
            slot->error = std::current_exception();
        }
    });
    co_await preparing;
    PreparedCopy prepared = std::move(*slot);
    if (prepared.error) {
        try {
            std::rethrow_exception(prepared.error);
        } catch (const std::exception& error) {
            KestruneLog::error(error, QStringLiteral("preview.share.prepare.failed"));
        }
        co_return false;
    }
    // Gone with the run-time meanwhile: the lease goes here.
    if (!self)
        co_return false;
    const QString copy = prepared.lease->path();
    // Held here alone, so releasing it deletes the copy at once.
    self->leases_.push_back(std::move(prepared.lease));
    co_return self->handOver(action, copy, prepared.image);
}

bool PreviewSharing::handOver(PreviewShareAction action, const QString& copy, const QImage& image) {
    switch (action) {
    case PreviewShareAction::copy: {
        if (!system_.setClipboard)
            return false;
        auto* data = new QMimeData;
        data->setData(QStringLiteral("text/uri-list"), uriList({copy}));
        if (!image.isNull())
            data->setImageData(image);
        system_.setClipboard(data);
        return true;
    }
    case PreviewShareAction::open:
        return system_.openUrl && system_.openUrl(QUrl::fromLocalFile(copy));
    case PreviewShareAction::showInFileManager:
        return system_.showInFileManager && system_.showInFileManager(copy);
    case PreviewShareAction::email: {
        const QString program = system_.findEmailProgram ? system_.findEmailProgram() : QString();
        return !program.isEmpty() && system_.startDetached &&
               system_.startDetached(program, {QStringLiteral("--attach"), copy});
    }
    }
    return false;
}

QStringList PreviewSharing::sharedPaths() const {
    QStringList paths;
    for (const auto& lease : leases_)
        paths.append(lease->path());
    return paths;
}

void PreviewSharing::releaseAll() {
    leases_.clear();
}

} // namespace kestrune

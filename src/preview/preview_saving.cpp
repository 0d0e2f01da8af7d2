#include "preview/preview_saving.h"

#include "base/errors.h"
#include "base/localization.h"
#include "dialogs/file_dialogs.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorosignal.h>

namespace kestrune {

PreviewSaving::PreviewSaving(FileDialogs& dialogs, QObject* parent)
    : QObject(parent)
    , dialogs_(dialogs) {}

void PreviewSaving::save(const std::function<PreviewItem()>& currentItem) {
    const std::optional<QString> chosen =
        dialogs_.ask(FileDialogs::SaveFile{localized("Save File"), currentItem().object.name});
    if (!chosen || chosen->isEmpty())
        return;
    const QString source = currentItem().path;
    std::optional<PreviewFileStore::DestinationSnapshot> expected;
    try {
        expected.emplace(*chosen);
    } catch (const std::exception& error) {
        saveError_ = describeError(error);
        emit changed();
        return;
    }
    isSaving_ = true;
    didSave_ = false;
    emit changed();
    copy(this, source, *chosen, *expected, shownGeneration_);
}

QCoro::Task<void> PreviewSaving::copy(QPointer<PreviewSaving> self, QString source, QString destination,
                                      PreviewFileStore::DestinationSnapshot expected, quint64 generation) {
    QFuture<std::optional<QString>> copying =
        QtConcurrent::run([source, destination, expected]() -> std::optional<QString> {
            try {
                PreviewFileStore::copy(source, destination, expected);
                return std::nullopt;
            } catch (const std::exception& error) {
                return describeError(error);
            }
        });
    // Through a watcher, whose finished signal always comes on a later turn of the event loop: a
    // copy that fails at once must not end the save before save() has returned.
    QFutureWatcher<std::optional<QString>> watcher;
    watcher.setFuture(copying);
    co_await qCoro(&watcher, &QFutureWatcherBase::finished);
    const std::optional<QString> failure = copying.result();
    if (!self)
        co_return;
    self->isSaving_ = false;
    if (failure)
        self->saveError_ = failure;
    else if (generation == self->shownGeneration_)
        // Only the file that was saved is marked; the sheet may have stepped on meanwhile.
        self->didSave_ = true;
    emit self->changed();
}

void PreviewSaving::clearError() {
    saveError_.reset();
    emit changed();
}

void PreviewSaving::reset() {
    ++shownGeneration_;
    didSave_ = false;
    saveError_.reset();
    emit changed();
}

} // namespace kestrune

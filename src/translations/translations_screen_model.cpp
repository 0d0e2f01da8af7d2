/*
 * Takes an install press through its checks, the folder chooser and an asynchronous inspection,
 * then publishes a result or an error and emits changed(). The stop source in inspection_ ties
 * this together: it exists while an inspection is current, and its stop request tells an older run
 * to drop its outcome.
 */
#include "translations/translations_screen_model.h"

#include "base/errors.h"
#include "base/localization.h"

#include <exception>

namespace kestrune {

TranslationsScreenModel::TranslationsScreenModel(Seams seams, QObject* parent)
    : QObject(parent)
    , seams_(std::move(seams)) {}

TranslationsScreenModel::~TranslationsScreenModel() {
    stopInspection();
}

TranslationHubRules::ConnectionCard TranslationsScreenModel::connectionCard() const {
    return TranslationHubRules::connectionCard(seams_.sdCardReady());
}

TranslationHubRules::ButtonState TranslationsScreenModel::installButton() const {
    return TranslationHubRules::catalogueInstallButton(seams_.sdCardReady(), seams_.operationRunning());
}

void TranslationsScreenModel::stopInspection() {
    // The request must come before the reset: the coroutine's token outlives the source and still
    // sees the stop.
    if (inspection_)
        inspection_->request_stop();
    inspection_.reset();
}

void TranslationsScreenModel::inspectPackage(const TranslationCatalogItem& item) {
    // The storage may have gone between drawing the button and pressing it.
    if (!seams_.sdCardReady()) {
        seams_.showNotice(localized("Connect Switch in DBI"), NoticeKind::failure);
        return;
    }
    const std::optional<QString> folder = seams_.chooseFolder();
    if (!folder || folder->isEmpty())
        return;
    // Reached only with a chosen folder, so dismissing the chooser leaves a running inspection
    // alone.
    stopInspection();
    const std::optional<QString> gameVersion =
        TranslationHubRules::exactConnectedGameVersion(item.titleID, seams_.gameLibrarySnapshot());
    // Set before the coroutine starts, because it runs at once up to its first suspension and may
    // already finish there.
    inspection_ = std::make_unique<std::stop_source>();
    emit changed();
    QCoro::connect(runInspection(this, *folder, item.titleID, gameVersion, inspection_->get_token()), this,
                   [] {});
}

// Static, with a guarded pointer and arguments held by value, since the coroutine can outlive both
// the model and the caller's locals.
QCoro::Task<void> TranslationsScreenModel::runInspection(QPointer<TranslationsScreenModel> self,
                                                         QString folder, QString titleID,
                                                         std::optional<QString> gameVersion,
                                                         std::stop_token stop) {
    std::optional<TranslationPackagePreflightResult> result;
    std::optional<QString> error;
    try {
        QCoro::Task<TranslationPackagePreflightResult> inspecting =
            self->seams_.inspect(folder, QStringList{titleID}, gameVersion, stop);
        result = co_await std::move(inspecting);
    } catch (const CancellationError&) {
        co_return;
    } catch (const std::exception& failure) {
        error = describeError(failure);
    } catch (...) {
        error = CancellationError{}.errorDescription();
    }
    // Past this check the run is still the current one, so the reset below cannot drop a newer
    // run's stop source.
    if (!self || stop.stop_requested())
        co_return;
    self->inspection_.reset();
    if (result)
        self->packagePreflight_ = std::move(result);
    else
        self->packageError_ = std::move(error);
    emit self->changed();
}

void TranslationsScreenModel::disappear() {
    stopInspection();
    emit changed();
}

void TranslationsScreenModel::clearPackagePreflight() {
    packagePreflight_.reset();
    emit changed();
}

void TranslationsScreenModel::clearPackageError() {
    packageError_.reset();
    emit changed();
}

} // namespace kestrune

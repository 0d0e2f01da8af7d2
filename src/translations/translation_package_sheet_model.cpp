/*
 * Runs the two asynchronous jobs behind the sheet, inspecting a folder and preparing a plan, and
 * keeps just the outcome that still matters. An inspected package becomes the chosen one, and a
 * change of the effective package restarts the preparation. Each job owns a stop source that
 * doubles as its running flag; replacing or closing a job requests a stop, and the coroutine
 * checks its token after its await, before it touches the model. Views learn of new state through
 * changed().
 */
#include "translations/translation_package_sheet_model.h"

#include "base/errors.h"

#include <QPointer>
#include <exception>

namespace kestrune {

namespace {

QString describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return describeError(error);
    } catch (...) {
        return CancellationError{}.errorDescription();
    }
}

// The stop request must come before the reset: a token outlives its source, and destroying the
// source alone would leave stop_requested() false, so the old run would still report. A null
// source is accepted.
void stop(std::unique_ptr<std::stop_source>& source) {
    if (source)
        source->request_stop();
    source.reset();
}

} // namespace

TranslationPackageSheetModel::TranslationPackageSheetModel(
    Seams seams, std::optional<TranslationPackagePreflightResult> preflight, std::optional<QString> titleID,
    QObject* parent)
    : QObject(parent)
    , seams_(std::move(seams))
    , preflight_(std::move(preflight))
    , titleID_(std::move(titleID)) {}

TranslationPackageSheetModel::~TranslationPackageSheetModel() {
    stop(preparation_);
    stop(inspection_);
}

// The package given at creation wins; a chosen one counts only without it.
const std::optional<TranslationPackagePreflightResult>&
TranslationPackageSheetModel::effectivePreflight() const {
    return preflight_ ? preflight_ : chosenPreflight_;
}

TranslationHubRules::SheetState TranslationPackageSheetModel::state() const {
    return TranslationHubRules::sheetState(effectivePreflight().has_value(), plan_.has_value(),
                                           error_.has_value());
}

void TranslationPackageSheetModel::start() {
    closed_ = false;
    restartPreparation();
}

void TranslationPackageSheetModel::close() {
    closed_ = true;
    stop(preparation_);
    stop(inspection_);
    emit changed();
}

// Does nothing beyond stopping the old run when the sheet is closed or has no package, so start()
// is harmless for a plain title.
void TranslationPackageSheetModel::restartPreparation() {
    stop(preparation_);
    if (closed_ || !effectivePreflight())
        return;
    plan_.reset();
    error_.reset();
    preparation_ = std::make_unique<std::stop_source>();
    emit changed();
    QCoro::connect(runPreparation(this, *effectivePreflight(), preparation_->get_token()), this, [] {});
}

// Static with a QPointer and a by-value package because the model may be destroyed, or its package
// replaced, while the coroutine is suspended. The plan seam takes no token, so a stopped
// preparation may run on and has its result dropped here.
QCoro::Task<void> TranslationPackageSheetModel::runPreparation(QPointer<TranslationPackageSheetModel> self,
                                                               TranslationPackagePreflightResult preflight,
                                                               std::stop_token stop) {
    std::optional<ManagedTranslationPlan> plan;
    std::optional<QString> error;
    try {
        QCoro::Task<ManagedTranslationPlan> preparing = self->seams_.preparePlan(preflight);
        plan = co_await std::move(preparing);
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
        error = describe(std::current_exception());
    }
    if (!self || stop.stop_requested())
        co_return;
    // Only past the stop check does preparation_ belong to this run; resetting it earlier could
    // discard the source of a newer one.
    self->preparation_.reset();
    // A plan for a package the sheet no longer shows would approve the wrong files.
    if (self->effectivePreflight() != preflight)
        co_return;
    self->plan_ = std::move(plan);
    self->error_ = std::move(error);
    emit self->changed();
}

void TranslationPackageSheetModel::inspectFolder(const QString& folder, std::optional<QString> gameVersion) {
    stop(inspection_);
    const QStringList expected = titleID_ ? QStringList{*titleID_} : QStringList{};
    // A version is passed on only together with a title to match it against.
    const std::optional<QString> version = titleID_ ? std::move(gameVersion) : std::nullopt;
    error_.reset();
    plan_.reset();
    // Dropping the old package also stops its preparation. That path returns early without
    // clearing plan or error, hence the two resets above.
    setChosenPreflight(std::nullopt);
    inspection_ = std::make_unique<std::stop_source>();
    emit changed();
    QCoro::connect(runInspection(this, folder, expected, version, inspection_->get_token()), this, [] {});
}

QCoro::Task<void> TranslationPackageSheetModel::runInspection(QPointer<TranslationPackageSheetModel> self,
                                                              QString folder, QStringList expectedTitleIDs,
                                                              std::optional<QString> gameVersion,
                                                              std::stop_token stop) {
    std::optional<TranslationPackagePreflightResult> result;
    std::optional<QString> error;
    try {
        QCoro::Task<TranslationPackagePreflightResult> inspecting =
            self->seams_.inspect(folder, expectedTitleIDs, gameVersion, stop);
        result = co_await std::move(inspecting);
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
        error = describe(std::current_exception());
    }
    // The error of a superseded folder must never show over the newer choice.
    if (!self || stop.stop_requested())
        co_return;
    self->inspection_.reset();
    if (error) {
        self->error_ = std::move(error);
        emit self->changed();
        co_return;
    }
    self->setChosenPreflight(std::move(result));
    // Announced even if no preparation was restarted, since isInspecting() has just turned false.
    emit self->changed();
}

void TranslationPackageSheetModel::setChosenPreflight(
    std::optional<TranslationPackagePreflightResult> chosen) {
    // Compared before the move below overwrites the old value; an equal package keeps its running
    // preparation or finished plan.
    const bool effectiveChanges = !preflight_ && chosenPreflight_ != chosen;
    chosenPreflight_ = std::move(chosen);
    if (effectiveChanges)
        restartPreparation();
}

} // namespace kestrune

#include "updates/update_model.h"

#include "base/localization.h"
#include "base/settings_store.h"
#include "dialogs/user_dialogs.h"
#include "updates/update_build_values.h"
#include "updates/update_check_report.h"

#include <QDesktopServices>

namespace kestrune {

UpdateModel::Options UpdateModel::buildOptions() {
    Options options;
    options.manifestLocation = UpdateBuildValues::manifestLocation();
    options.defaultManifestLocation = UpdateBuildValues::defaultManifestLocation();
    options.version = UpdateBuildValues::version();
    options.build = UpdateBuildValues::build();
    options.releaseNotes = UpdateBuildValues::releaseNotes();
    return options;
}

UpdateModel::UpdateModel(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options)) {
    if (!options_.defaults)
        options_.defaults = SettingsStore::inMemory();
}

UpdateModel::~UpdateModel() {
    cancelUpdateCheck();
}

std::optional<QUrl> UpdateModel::configuredUpdateManifestURL() const {
    const QString text =
        options_.manifestLocation.isEmpty() ? options_.defaultManifestLocation : options_.manifestLocation;
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return std::nullopt;
    return url;
}

void UpdateModel::checkForUpdates(bool offerDownload) {
    if (updateTask_)
        return;
    const std::optional<QUrl> location = configuredUpdateManifestURL();
    if (!location) {
        setUpdateCheckState(UpdateCheckState::unconfigured());
        return;
    }
    setUpdateCheckState(UpdateCheckState::checking());
    updateTask_.emplace();
    // Runs on by itself; it holds the model weakly.
    runCheck(this, *location, offerDownload, updateTask_->get_token());
}

void UpdateModel::checkForUpdatesAndShowOutcome() {
    outcomeWanted_ = true;
    checkForUpdates(/*offerDownload=*/false);
    // Without a location nothing runs: the outcome is already there.
    if (!updateTask_)
        showOutcome();
}

void UpdateModel::showOutcome() {
    outcomeWanted_ = false;
    if (updateCheckState_.kind == UpdateCheckState::Kind::available && updateCheckState_.manifest)
        return presentAvailableUpdate(*updateCheckState_.manifest);
    const std::optional<UpdateCheckReport> report = UpdateCheckReport::of(updateCheckState_);
    if (!report || !options_.dialogs)
        return;
    UserDialogs::Alert alert;
    // Being up to date, or ahead of the feed, is news, not a warning.
    alert.style = report->isProblem ? UserDialogs::Style::warning : UserDialogs::Style::information;
    alert.message = report->title;
    alert.informativeText = report->detail;
    alert.buttons = {localized("Close")};
    options_.dialogs->ask(alert);
}

void UpdateModel::cancelUpdateCheck() {
    if (updateTask_)
        updateTask_->request_stop();
}

QCoro::Task<void> UpdateModel::runCheck(QPointer<UpdateModel> self, QUrl manifestURL, bool offerDownload,
                                        std::stop_token stop) {
    if (!self)
        co_return;
    const QString version = self->currentVersion();
    const std::optional<qint64> build = self->currentBuild();
    const UpdateChecker::Options checkerOptions = self->options_.checker;
    UpdateCheckState outcome;
    std::optional<ReleaseManifest> offer;
    try {
        auto checking = UpdateChecker::check(manifestURL, version, build, stop, checkerOptions);
        const UpdateCheckResult result = co_await std::move(checking);
        outcome = UpdateCheckState::of(result);
        if (offerDownload && result.kind == UpdateCheckResult::Kind::available)
            offer = result.manifest;
    } catch (const std::exception& error) {
        outcome = UpdateCheckState::failed(describeError(error));
    }
    if (!self)
        co_return;
    self->setUpdateCheckState(outcome);
    // The alert is modal: the check ends only once it is closed, so no second check starts meanwhile.
    // Whoever asked for the outcome meanwhile has seen it in the offer.
    if (offer && self->offerAvailableUpdate(*offer) && self)
        self->outcomeWanted_ = false;
    if (!self)
        co_return;
    self->lastUpdateCheckAt_ = QDateTime::currentDateTimeUtc();
    self->updateTask_.reset();
    emit self->lastUpdateCheckAtChanged();
    if (self->outcomeWanted_)
        self->showOutcome();
}

bool UpdateModel::offerAvailableUpdate(const ReleaseManifest& manifest) {
    const QString key = manifest.offerKey();
    const QString offerKey = QString::fromLatin1(lastOfferedUpdateKey);
    const QVariant stored = options_.defaults->value(offerKey);
    if (stored.typeId() == QMetaType::QString && stored.toString() == key)
        return false;
    // Stored before asking, so a release is offered once whatever the answer.
    options_.defaults->setValue(offerKey, key);
    presentAvailableUpdate(manifest);
    return true;
}

void UpdateModel::presentAvailableUpdate(const ReleaseManifest& manifest) {
    if (!options_.dialogs)
        return;
    UserDialogs::Alert alert;
    alert.style = UserDialogs::Style::information;
    alert.message = localizedFormat("Version %1 is available").arg(manifest.version);
    alert.informativeText = downloadSizeText(manifest);
    alert.buttons = {localized("Download…"), localized("Close")};
    if (options_.dialogs->ask(alert) == 0)
        installAvailableUpdate();
}

void UpdateModel::installAvailableUpdate() {
    if (updateCheckState_.kind != UpdateCheckState::Kind::available || !updateCheckState_.manifest)
        return;
    // No software-update framework here: the browser fetches the release; nothing is run by us.
    QDesktopServices::openUrl(updateCheckState_.manifest->downloadURL);
}

QString UpdateModel::currentVersion() const {
    return options_.version.isEmpty() ? QStringLiteral("0") : options_.version;
}

std::optional<qint64> UpdateModel::currentBuild() const {
    // Qt would skip surrounding blanks; the build text is a plain number or nothing.
    if (options_.build.trimmed() != options_.build)
        return std::nullopt;
    bool ok = false;
    const qint64 value = options_.build.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QString UpdateModel::updateChannelDescription() const {
    const std::optional<AppVersion> version = AppVersion::parse(currentVersion());
    if (version && version->components().front() > 0)
        return localized("Update channel: Stable");
    return localized("Update channel: Beta");
}

void UpdateModel::setChecksAtStart(bool checks) {
    if (checksAtStart_ == checks)
        return;
    checksAtStart_ = checks;
    // The card before any check says when one happens.
    emit updateCheckStateChanged();
}

QStringList UpdateModel::currentReleaseNotes() const {
    QStringList notes;
    for (const QString& note : options_.releaseNotes)
        notes.append(localized(note));
    return notes;
}

void UpdateModel::setUpdateCheckState(UpdateCheckState state) {
    if (updateCheckState_ == state)
        return;
    updateCheckState_ = std::move(state);
    emit updateCheckStateChanged();
}

} // namespace kestrune

#include "wifi/wifi_portal_model.h"

#include "base/errors.h"
#include "base/localization.h"
#include "connection/app_model.h"
#include "dialogs/file_dialogs.h"

namespace kestrune {

WiFiPortalModel::WiFiPortalModel(AppModel& model, FileDialogs& dialogs, PortalFactory factory,
                                 QObject* parent)
    : QObject(parent)
    , model_(model)
    , dialogs_(dialogs)
    , factory_(factory ? std::move(factory)
                       : [](const QString& folder) { return std::make_unique<wifi::WiFiPortal>(folder); }) {}

WiFiPortalModel::~WiFiPortalModel() {
    if (portal_)
        portal_->stop();
}

void WiFiPortalModel::setWiFiPresented(bool presented) {
    if (presented_ == presented)
        return;
    presented_ = presented;
    emit wiFiPresentedChanged();
}

void WiFiPortalModel::replacePortal(std::unique_ptr<wifi::WiFiPortal> portal) {
    std::unique_ptr<wifi::WiFiPortal> old = std::exchange(portal_, std::move(portal));
    emit wifiPortalChanged();
    // Views may still be inside a call of the old portal's signal.
    if (old)
        old.release()->deleteLater();
}

void WiFiPortalModel::startWiFiPortal() {
    const std::optional<QString> folder = dialogs_.ask(
        FileDialogs::ChooseFolder{localized("Choose a Wi-Fi transfer folder"), localized("Share Folder")});
    if (!folder || folder->isEmpty())
        return;
    if (portal_)
        portal_->stop();
    replacePortal(factory_(*folder));
    wifi::WiFiPortal* portal = portal_.get();
    try {
        portal->start();
    } catch (const KestruneError& error) {
        if (portal_.get() == portal) {
            portal->stop();
            replacePortal(nullptr);
        }
        model_.setErrorMessage(error.errorDescription());
        return;
    }
    QPointer<WiFiPortalModel> self(this);
    QPointer<wifi::WiFiPortal> started(portal);
    portal->setOnAutomaticStop([self, started] {
        if (!self || !started || self->portal_.get() != started)
            return;
        self->replacePortal(nullptr);
        self->model_.showNotice(
            localized("The Wi-Fi portal stopped after being idle. Start it again to transfer."),
            NoticeKind::information);
    });
}

void WiFiPortalModel::stopWiFiPortal() {
    if (portal_)
        portal_->stop();
    if (portal_)
        replacePortal(nullptr);
}

void WiFiPortalModel::stopRuntime() {
    if (portal_)
        portal_->stop();
}

} // namespace kestrune

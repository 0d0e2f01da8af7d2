#pragma once

#include "wifi/wifi_portal.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace kestrune {

class AppModel;
class FileDialogs;

// The application model's Wi-Fi portal: at most one portal at a time, started on a folder the
// user chooses and stopped by the window, the idle timer or the run-time stop. Main thread.
class WiFiPortalModel : public QObject {
    Q_OBJECT
public:
    // Makes the portal for a chosen folder; tests give short time-outs.
    using PortalFactory = std::function<std::unique_ptr<wifi::WiFiPortal>(const QString& folder)>;

    WiFiPortalModel(AppModel& model, FileDialogs& dialogs, PortalFactory factory = {},
                    QObject* parent = nullptr);
    ~WiFiPortalModel() override;

    // The portal started last, or none.
    wifi::WiFiPortal* wifiPortal() const { return portal_.get(); }
    // Whether the Wi-Fi window is shown; closing it stops the portal.
    bool isWiFiPresented() const { return presented_; }
    void setWiFiPresented(bool presented);

    // Asks for a folder and starts a new portal on it; a dismissed chooser changes nothing.
    void startWiFiPortal();
    // Stops the current portal, if any, and forgets it.
    void stopWiFiPortal();
    // The run-time stop: the portal stops and stays held (shown as stopped).
    void stopRuntime();

signals:
    void wifiPortalChanged();
    void wiFiPresentedChanged();

private:
    void replacePortal(std::unique_ptr<wifi::WiFiPortal> portal);

    AppModel& model_;
    FileDialogs& dialogs_;
    PortalFactory factory_;
    std::unique_ptr<wifi::WiFiPortal> portal_;
    bool presented_ = false;
};

} // namespace kestrune

#include "app/wifi_wiring.h"

#include "base/localization.h"
#include "ui/sheet_room.h"
#include "ui/view_environment.h"
#include "wifi/wifi_portal_model.h"
#include "wifi/wifi_transfer_view.h"

#include <QDialog>
#include <QVBoxLayout>

namespace kestrune {

WiFiWindowPresenter::WiFiWindowPresenter(WiFiPortalModel& model, QWidget* window)
    : QObject(window)
    , model_(model)
    , window_(window) {
    connect(&model_, &WiFiPortalModel::wiFiPresentedChanged, this, &WiFiWindowPresenter::follow);
}

void WiFiWindowPresenter::follow() {
    if (!model_.isWiFiPresented()) {
        if (sheet_)
            sheet_->close();
        return;
    }
    if (sheet_)
        return;
    auto* sheet = new QDialog(window_);
    sheet->setObjectName(QStringLiteral("wifiSheet"));
    sheet->setWindowTitle(localized("Wi-Fi Transfer"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    if (ViewEnvironment* environment = ViewEnvironment::shared())
        environment->attach(sheet);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WiFiTransferView(model_, sheet));
    // However the sheet goes, the portal goes with it.
    connect(sheet, &QDialog::finished, this, [this] {
        model_.setWiFiPresented(false);
        model_.stopWiFiPortal();
    });
    // Starting the portal adds its address and progress: the sheet grows where it stands.
    keepOnScreenWhenResized(*sheet);
    sheet_ = sheet;
    sheet->open();
}

} // namespace kestrune

#include "app/packages_wiring.h"

#include "browser/browser_view_model.h"
#include "packages/mac_metadata_alert_view.h"
#include "packages/package_install_sheet.h"
#include "packages/package_ops.h"
#include "ui/message_dialogs.h"
#include "ui/view_environment.h"
#include "window/reliability_warning_card.h"

#include <QWidget>

namespace kestrune {

std::unique_ptr<PackageOps> PackagesWiring::makePackageOps(TransferEngine& engine, UploadCommands& uploads,
                                                           TransferBrowser& transferBrowser,
                                                           BrowserViewModel& browser,
                                                           FileDialogs& fileDialogs, bool showsAlerts) {
    PackageOps::Options options;
    if (showsAlerts)
        options.presentCleanupAlert = [](const PackageOps::CleanupAlert& alert) {
            return MacMetadataAlertView::present(alert, MessageDialogs::dialogParent());
        };
    options.reloadBrowser = [browser = QPointer<BrowserViewModel>(&browser)] {
        if (browser && browser->state().location)
            browser->start(*browser->state().location, BrowserState::Origin::refresh, true);
    };
    return std::make_unique<PackageOps>(engine, uploads, transferBrowser, fileDialogs, std::move(options));
}

PackageSheetPresenter::PackageSheetPresenter(PackageOps& packages, QWidget* window, QObject* parent)
    : QObject(parent)
    , packages_(packages)
    , window_(window) {
    connect(&packages, &PackageOps::pendingInstallChanged, this, &PackageSheetPresenter::follow);
    follow();
}

PackageSheetPresenter::~PackageSheetPresenter() {
    if (sheet_)
        sheet_->deleteLater();
}

PackageInstallSheet* PackageSheetPresenter::sheet() const {
    return sheet_;
}

void PackageSheetPresenter::follow() {
    const std::optional<PackageInstallRequest>& pending = packages_.pendingInstall();
    if (sheet_ && (!pending || pending->id != sheet_->request().id)) {
        // Closed by the model: nothing more to clear.
        PackageInstallSheet* closing = sheet_;
        sheet_ = nullptr;
        closing->done(QDialog::Rejected);
        closing->deleteLater();
    }
    if (!pending || sheet_)
        return;
    QPointer<PackageOps> packages(&packages_);
    PackageInstallSheet::Actions actions;
    actions.send = [packages](PackageInstallRequest request, MTPStorage destination) {
        if (packages)
            packages->installPackages(std::move(request), std::move(destination));
    };
    actions.cancel = [packages] {
        if (packages)
            packages->setPendingInstall(std::nullopt);
    };
    const auto card = [](const ReliabilityWarning& warning) -> QWidget* {
        return new ReliabilityWarningCard(warning);
    };
    sheet_ = new PackageInstallSheet(*pending, std::move(actions), card, ViewEnvironment::shared(), window_);
    const QUuid shown = pending->id;
    // Closed any other way (the window's close button, say): the request goes too.
    connect(sheet_, &QDialog::finished, this, [packages, shown] {
        if (packages && packages->pendingInstall() && packages->pendingInstall()->id == shown)
            packages->setPendingInstall(std::nullopt);
    });
    sheet_->open();
}

} // namespace kestrune

#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

class QWidget;

namespace kestrune {

class BrowserViewModel;
class FileDialogs;
class PackageInstallSheet;
class PackageOps;
class TransferBrowser;
class TransferEngine;
class UploadCommands;

namespace PackagesWiring {

// The package feature object of the application: the clean-up's alert as a message box over the
// active window (none when `showsAlerts` is false: tests answer nothing, which cancels), and the
// browser's location listed again with the storages after a clean-up.
std::unique_ptr<PackageOps> makePackageOps(TransferEngine& engine, UploadCommands& uploads,
                                           TransferBrowser& transferBrowser, BrowserViewModel& browser,
                                           FileDialogs& fileDialogs, bool showsAlerts);

} // namespace PackagesWiring

// Shows the package install sheet over the window while the feature holds a pending request; any
// dismissal of the sheet clears the request, and clearing the request closes the sheet.
class PackageSheetPresenter : public QObject {
    Q_OBJECT
public:
    PackageSheetPresenter(PackageOps& packages, QWidget* window, QObject* parent = nullptr);
    ~PackageSheetPresenter() override;

    PackageInstallSheet* sheet() const;

private:
    void follow();

    PackageOps& packages_;
    QPointer<QWidget> window_;
    QPointer<PackageInstallSheet> sheet_;
};

} // namespace kestrune

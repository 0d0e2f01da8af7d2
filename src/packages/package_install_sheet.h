#pragma once

#include "packages/package_install_request.h"

#include <QDialog>
#include <functional>

class QAbstractButton;
class QComboBox;
class QLabel;

namespace kestrune {

class ViewEnvironment;

// The confirmation between choosing packages and sending them to DBI: the packages by title
// family with kinds and sizes, the total, up to four warning cards without buttons, the
// destination picker with free space and the explanation that turns into a free-space warning.
// The sheet transfers nothing itself.
class PackageInstallSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int width = 560;
    static constexpr int scrollHeight = 190;

    struct Actions {
        // "Send to DBI" with the request and the chosen destination; the sheet closes afterwards.
        std::function<void(PackageInstallRequest, MTPStorage)> send;
        // "Cancel" (and Escape), before the sheet closes.
        std::function<void()> cancel;
    };
    // A warning card built with the warning alone (the card lives with the main window's views).
    using WarningCard = std::function<QWidget*(const ReliabilityWarning&)>;

    PackageInstallSheet(PackageInstallRequest request, Actions actions, WarningCard warningCard,
                        ViewEnvironment* environment, QWidget* parent = nullptr);

    const PackageInstallRequest& request() const { return request_; }
    quint32 selectedStorageID() const { return selectedStorageID_; }
    void selectStorage(quint32 storageID);
    bool canSend() const;

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeContent();
    // The height the screen has for the sheet's content, without the window's frame.
    int screenRoom() const;
    void refresh();
    void send();

    const PackageInstallRequest request_;
    const Actions actions_;
    const WarningCard warningCard_;
    quint32 selectedStorageID_ = 0;
    QComboBox* picker_ = nullptr;
    QLabel* explanation_ = nullptr;
    QWidget* explanationSymbol_ = nullptr;
    QAbstractButton* sendButton_ = nullptr;
    QWidget* present_ = nullptr;
    QLabel* presentText_ = nullptr;
};

} // namespace kestrune

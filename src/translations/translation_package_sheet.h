#pragma once

#include "library/game_library_records.h"
#include "translations/core/managed_translation_plan.h"
#include "translations/core/managed_translation_registry.h"
#include "translations/core/translation_package.h"
#include "translations/translation_package_sheet_model.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>
#include <utility>

class QAbstractButton;
class QLabel;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

namespace kestrune {

class InstalledTranslationRecordCard;
class PrimaryButton;
class ThemeColor;

// The translation package sheet. Given a validated package it previews what the package would do
// to the console's SD card and offers "Approve and install"; given only a title it lists the
// translations installed for it on the connected console, with Disable and Rollback, and offers
// "Choose package…", after which it previews the chosen package. The package work itself is the
// engine's, reached through the services; the sheet redraws from the registry and from the
// device state whenever either changes. Every way of closing it stops its running work. Main
// thread.
class TranslationPackageManagementView : public QDialog {
    Q_OBJECT

public:
    static constexpr int minimumSheetWidth = 700;
    static constexpr int minimumSheetHeight = 520;

    // What the sheet reads of the application whenever it redraws.
    struct DeviceState {
        bool operationRunning = false;
        bool transferring = false;
        QString deviceName;
        // The connected console's identity as its records carry it; none while none is connected.
        std::optional<QString> deviceIdentity;
    };

    struct Services {
        QPointer<ManagedTranslationRegistryStore> registry;
        std::function<DeviceState()> deviceState;
        std::function<std::optional<GameLibrarySnapshot>()> gameLibrarySnapshot;
        // Calls `changed` (on `context`) whenever the device state or the snapshot may have changed.
        std::function<void(QObject* context, std::function<void()> changed)> observe;
        // The folder chooser ("Preview"); none when dismissed.
        std::function<std::optional<QString>()> chooseFolder;
        // Starts the install of an approved plan; the application reports how it went.
        std::function<void(ManagedTranslationPlan)> install;
        // Disable or rollback of an installed record; the application refuses with its own message.
        std::function<void(ManagedTranslationOperation, ManagedTranslationRecord)> recordOperation;
        TranslationPackageSheetModel::Seams seams;
    };

    TranslationPackageManagementView(Services services,
                                     std::optional<TranslationPackagePreflightResult> preflight,
                                     std::optional<QString> titleID, QWidget* parent = nullptr);
    ~TranslationPackageManagementView() override;

    TranslationPackageSheetModel& model() const { return *model_; }
    // Asks for a package folder and inspects it for the sheet's title; a dismissed chooser changes
    // nothing.
    void choosePackage();

    QAbstractButton* approveButton() const;
    QAbstractButton* chooseButton() const;
    QPushButton* cancelButton() const { return cancel_; }
    // The cards of the records shown, in registry order.
    QList<InstalledTranslationRecordCard*> recordCards() const { return cards_; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QLabel* addLabel(QVBoxLayout* layout, QWidget* parent, const QFont& font, const ThemeColor& colour,
                     const char* objectName);
    void setTone(QLabel* label, const ThemeColor& colour);
    void applyColours();
    void approve();
    void refresh();
    void refreshPreview(const TranslationPackagePreflightResult& preflight, const DeviceState& device);
    void refreshInstalled(const DeviceState& device);
    void showActions(const std::optional<ManagedTranslationPlan>& plan);
    // The control the keyboard goes to: a button of the card the keyboard was in, else the sheet's
    // action while it is offered, else Cancel.
    QWidget* preferredFocus() const;
    void placeFocus(QWidget* before);

    Services services_;
    TranslationPackageSheetModel* model_ = nullptr;
    bool started_ = false;
    bool applyingColours_ = false;
    // The colour of each tinted label, applied again when the appearance changes.
    QList<std::pair<QPointer<QLabel>, const ThemeColor*>> tones_;

    QPushButton* cancel_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* preview_ = nullptr;
    QLabel* device_ = nullptr;
    QLabel* package_ = nullptr;
    QLabel* compatibility_ = nullptr;
    QWidget* planPart_ = nullptr;
    QLabel* actions_ = nullptr;
    QLabel* conflicts_ = nullptr;
    QTreeWidget* actionList_ = nullptr;
    PrimaryButton* approve_ = nullptr;
    QWidget* progress_ = nullptr;
    QWidget* installed_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* installedTitle_ = nullptr;
    QWidget* recordScroll_ = nullptr;
    QWidget* installedFiller_ = nullptr;
    QVBoxLayout* cardColumn_ = nullptr;
    QList<InstalledTranslationRecordCard*> cards_;
    PrimaryButton* choose_ = nullptr;
    std::optional<QList<ManagedTranslationAction>> shownActions_;
    // The control the sheet gave the keyboard to, until the user moves it.
    QPointer<QWidget> placedFocus_;
    // The record whose card has (or last had) the keyboard, until the user leaves the cards.
    std::optional<QUuid> keyboardCard_;
    bool refreshing_ = false;
};

} // namespace kestrune

#pragma once

#include "translations/core/managed_translation_plan.h"
#include "translations/core/translation_package.h"
#include "translations/translation_hub_rules.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

// What the translation package sheet holds and the work it starts, without widgets: the package
// given at creation or inspected from the sheet, the plan prepared for it and the last failure.
// The plan is prepared for the effective package only: a newer package cancels the running
// preparation, and a plan that arrives for a package no longer shown is dropped. One inspection
// runs at a time; a superseded or closed one never reports. Main thread.
class TranslationPackageSheetModel : public QObject {
    Q_OBJECT

public:
    struct Seams {
        // The plan for the connected console's SD card.
        std::function<QCoro::Task<ManagedTranslationPlan>(TranslationPackagePreflightResult)> preparePlan;
        // Validates a folder off the main thread (on LocalFileIO in the application).
        std::function<QCoro::Task<TranslationPackagePreflightResult>(
            QString folder, QStringList expectedTitleIDs, std::optional<QString> gameVersion,
            std::stop_token)>
            inspect;
    };

    TranslationPackageSheetModel(Seams seams, std::optional<TranslationPackagePreflightResult> preflight,
                                 std::optional<QString> titleID, QObject* parent = nullptr);
    ~TranslationPackageSheetModel() override;

    // The sheet appeared: prepares the plan for the effective package, if there is one.
    void start();
    // The sheet closed: every running task stops and reports nothing.
    void close();

    // Inspects a chosen folder for the sheet's title, superseding a running inspection. The game
    // version is the connected game's, looked up by the caller.
    void inspectFolder(const QString& folder, std::optional<QString> gameVersion);

    const std::optional<TranslationPackagePreflightResult>& effectivePreflight() const;
    const std::optional<QString>& titleID() const { return titleID_; }
    const std::optional<ManagedTranslationPlan>& plan() const { return plan_; }
    const std::optional<QString>& error() const { return error_; }
    bool isInspecting() const { return inspection_ != nullptr; }
    bool isPreparing() const { return preparation_ != nullptr; }
    TranslationHubRules::SheetState state() const;

signals:
    void changed();

private:
    static QCoro::Task<void> runPreparation(QPointer<TranslationPackageSheetModel> self,
                                            TranslationPackagePreflightResult preflight,
                                            std::stop_token stop);
    static QCoro::Task<void> runInspection(QPointer<TranslationPackageSheetModel> self, QString folder,
                                           QStringList expectedTitleIDs, std::optional<QString> gameVersion,
                                           std::stop_token stop);
    void restartPreparation();
    void setChosenPreflight(std::optional<TranslationPackagePreflightResult> chosen);

    Seams seams_;
    std::optional<TranslationPackagePreflightResult> preflight_;
    std::optional<QString> titleID_;
    std::optional<TranslationPackagePreflightResult> chosenPreflight_;
    std::optional<ManagedTranslationPlan> plan_;
    std::optional<QString> error_;
    std::unique_ptr<std::stop_source> preparation_;
    std::unique_ptr<std::stop_source> inspection_;
    bool closed_ = false;
};

} // namespace kestrune

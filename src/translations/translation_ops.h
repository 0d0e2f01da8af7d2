#pragma once

#include "translations/core/managed_translation_plan.h"
#include "translations/core/managed_translation_registry.h"
#include "translations/core/translation_package.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace kestrune {

class AppModel;
class LocalFileIO;
class TransferEngine;

// The application's side of managed translations: previews a validated package against the
// console, and runs install, disable and rollback as the single admitted device operation,
// guarded by the connection and device identity they were prepared against. Main thread.
class TranslationOps : public QObject {
    Q_OBJECT

public:
    using Registry = QPointer<ManagedTranslationRegistryStore>;

    struct Services {
        TransferEngine& engine;
        LocalFileIO& fileIO;
        // Where verified copies of replaced device files go.
        QString backupRoot;
        // The private temporary folder, made when an operation first needs it; throws when it
        // cannot be made.
        std::function<QString()> temporaryRoot;
    };
    explicit TranslationOps(Services services, QObject* parent = nullptr);

    // Lists what the console holds at the package's paths and at those of its earlier record, and
    // plans against it. Takes no admission and changes nothing.
    QCoro::Task<ManagedTranslationPlan>
    prepareManagedTranslationPlan(TranslationPackagePreflightResult preflight, Registry registry);
    // Starts the approved plan's operation, or does nothing while anything else holds the slot.
    void applyManagedTranslationOperation(ManagedTranslationPlan plan, ManagedTranslationOperation operation,
                                          Registry registry);
    // Disable or rollback of an installed record; shows why when it cannot start.
    void applyManagedTranslationRecordOperation(ManagedTranslationOperation operation,
                                                ManagedTranslationRecord record, Registry registry);

private:
    QCoro::Task<void> runPlanOperation(ManagedTranslationPlan plan, ManagedTranslationOperation operation,
                                       Registry registry, quint64 generation, std::stop_token token);
    QCoro::Task<void> runRecordOperation(ManagedTranslationOperation operation,
                                         ManagedTranslationRecord record, Registry registry,
                                         quint64 generation, quint32 storageID, std::stop_token token);
    void finish(quint64 generation, bool keepNotice);

    TransferEngine& engine_;
    AppModel& model_;
    LocalFileIO& fileIO_;
    const QString backupRoot_;
    const std::function<QString()> temporaryRoot_;
};

} // namespace kestrune

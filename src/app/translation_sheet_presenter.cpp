#include "app/translation_sheet_presenter.h"

#include "base/errors.h"
#include "base/local_file_io.h"
#include "base/localization.h"
#include "connection/app_model.h"
#include "connection/device_identity.h"
#include "connection/storage_roles.h"
#include "dialogs/file_dialogs.h"
#include "library/game_library.h"
#include "transfer_engine/transfer_engine.h"
#include "translations/core/managed_translation_registry.h"
#include "translations/core/translation_package_validator.h"
#include "translations/translation_ops.h"

#include <QApplication>
#include <QWidget>
#include <qcoro/qcorofuture.h>

namespace kestrune {

QCoro::Task<TranslationPackagePreflightResult> inspectTranslationPackage(LocalFileIO* fileIO, QString folder,
                                                                         QStringList expectedTitleIDs,
                                                                         std::optional<QString> gameVersion,
                                                                         std::stop_token stop) {
    QFuture<TranslationPackagePreflightResult> inspecting = fileIO->run(
        [folder, expectedTitleIDs, gameVersion](std::stop_token token) {
            TranslationPackageValidator::InspectOptions options;
            options.token = token;
            return TranslationPackageValidator::inspect(folder, expectedTitleIDs, gameVersion, options);
        },
        stop);
    // The future is a named value and so is the result: GCC 12 crashed destroying this frame when
    // the call with its lambda was a temporary inside the awaited expression.
    TranslationPackagePreflightResult result = co_await inspecting;
    co_return result;
}

namespace {

QCoro::Task<ManagedTranslationPlan> preparePlan(QPointer<TranslationOps> ops,
                                                TranslationPackagePreflightResult preflight,
                                                QPointer<ManagedTranslationRegistryStore> registry) {
    if (!ops)
        throw CancellationError{};
    auto preparing = ops->prepareManagedTranslationPlan(std::move(preflight), registry);
    co_return co_await std::move(preparing);
}

} // namespace

TranslationSheetPresenter::TranslationSheetPresenter(Services services, QObject* parent)
    : QObject(parent)
    , services_(services) {}

TranslationSheetPresenter::~TranslationSheetPresenter() {
    if (sheet_) {
        sheet_->disconnect(this);
        delete sheet_.data();
    }
}

void TranslationSheetPresenter::setWindow(QWidget* window) {
    window_ = window;
}

TranslationPackageManagementView::Services TranslationSheetPresenter::sheetServices() const {
    QPointer<AppModel> model(&services_.model);
    QPointer<TransferEngine> engine(&services_.engine);
    QPointer<GameLibrary> library(&services_.library);
    QPointer<TranslationOps> ops(&services_.ops);
    QPointer<ManagedTranslationRegistryStore> registry(&services_.registry);
    LocalFileIO* fileIO = &services_.fileIO;
    FileDialogs* fileDialogs = &services_.fileDialogs;

    TranslationPackageManagementView::Services services;
    services.registry = registry;
    services.deviceState = [model, engine] {
        TranslationPackageManagementView::DeviceState state;
        if (!model)
            return state;
        state.operationRunning = model->hasOperationTask();
        state.transferring = engine && engine->isTransferring();
        state.deviceName = deviceName(model->snapshot(), model->configuration().mode);
        // Records carry the identity the transfer journal writes for the connected console.
        if (model->connectionState().kind() == ConnectionState::Kind::connected)
            state.deviceIdentity = deviceIdentity(model->snapshot());
        return state;
    };
    services.gameLibrarySnapshot = [library]() -> std::optional<GameLibrarySnapshot> {
        return library ? library->gameLibrarySnapshot() : std::nullopt;
    };
    services.observe = [model, engine, library](QObject* context, std::function<void()> changed) {
        if (model)
            for (auto signal :
                 {&AppModel::operationChanged, &AppModel::snapshotChanged, &AppModel::connectionStateChanged})
                QObject::connect(model, signal, context, changed);
        if (engine)
            QObject::connect(engine, &TransferEngine::transferringChanged, context, changed);
        if (library)
            QObject::connect(library, &GameLibrary::gameLibrarySnapshotChanged, context, changed);
    };
    services.chooseFolder = [fileDialogs] {
        return fileDialogs->ask(
            FileDialogs::ChooseFolder{localized("Choose translation folder"), localized("Preview")});
    };
    services.install = [ops, registry](ManagedTranslationPlan plan) {
        if (ops)
            ops->applyManagedTranslationOperation(std::move(plan), ManagedTranslationOperation::install,
                                                  registry);
    };
    services.recordOperation = [ops, registry](ManagedTranslationOperation operation,
                                               ManagedTranslationRecord record) {
        if (ops)
            ops->applyManagedTranslationRecordOperation(operation, std::move(record), registry);
    };
    services.seams.preparePlan = [ops, registry](TranslationPackagePreflightResult preflight) {
        return preparePlan(ops, std::move(preflight), registry);
    };
    services.seams.inspect = [fileIO](QString folder, QStringList expected, std::optional<QString> version,
                                      std::stop_token stop) {
        return inspectTranslationPackage(fileIO, std::move(folder), std::move(expected), std::move(version),
                                         std::move(stop));
    };
    return services;
}

QWidget* TranslationSheetPresenter::host() const {
    // A sheet already open on the main window (the game's detail, say) is covered in its turn, so
    // the new sheet is not left behind it.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && window_) {
        for (QWidget* up = modal; up; up = up->parentWidget())
            if (up == window_)
                return modal;
    }
    return window_;
}

TranslationPackageManagementView*
TranslationSheetPresenter::present(std::optional<TranslationPackagePreflightResult> preflight,
                                   std::optional<QString> titleID) {
    if (sheet_)
        return nullptr;
    auto* sheet = new TranslationPackageManagementView(sheetServices(), std::move(preflight),
                                                       std::move(titleID), host());
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (sheet_ == sheet)
            sheet_ = nullptr;
        sheet->deleteLater();
        emit sheetClosed();
    });
    sheet_ = sheet;
    sheet->open();
    return sheet;
}

} // namespace kestrune

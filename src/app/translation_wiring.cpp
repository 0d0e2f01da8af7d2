#include "app/translation_wiring.h"

#include "app/app_container.h"
#include "app/translation_sheet_presenter.h"
#include "base/local_file.h"
#include "base/local_file_io.h"
#include "base/localization.h"
#include "base/user_folders.h"
#include "connection/app_model.h"
#include "dialogs/file_dialogs.h"
#include "library/game_library.h"
#include "translations/core/managed_translation_plan.h"
#include "translations/core/managed_translation_registry.h"
#include "translations/core/translation_package_validator.h"
#include "translations/switch_wiki_view.h"
#include "translations/translation_install_storage.h"
#include "translations/translation_ops.h"
#include "translations/translations_view.h"

#include <QFile>
#include <QPointer>
#include <climits>
#include <cstdlib>
#include <qcoro/qcorofuture.h>

namespace kestrune {

TranslationFeature::TranslationFeature() = default;
TranslationFeature::TranslationFeature(TranslationFeature&&) noexcept = default;
TranslationFeature& TranslationFeature::operator=(TranslationFeature&&) noexcept = default;
TranslationFeature::~TranslationFeature() = default;

TranslationFeature makeTranslationFeature(const AppConfiguration& configuration,
                                          const AppConfiguration::Environment& environment,
                                          TransferEngine& engine, LocalFileIO& fileIO) {
    TranslationFeature feature;
    feature.registry = std::make_unique<ManagedTranslationRegistryStore>(
        ManagedTranslationRegistryStore::location(configuration));
    feature.ops = std::make_unique<TranslationOps>(TranslationOps::Services{
        .engine = engine,
        .fileIO = fileIO,
        .backupRoot = ManagedTranslationBackup::root(configuration),
        .temporaryRoot = [environment] { return privateTemporaryFolder(environment); },
    });
    return feature;
}

namespace {

TranslationsView::Services translationsServices(AppContainer& container) {
    AppModel* model = &container.model();
    GameLibrary* library = &container.gameLibrary();
    FileDialogs* fileDialogs = &container.fileDialogs();
    LocalFileIO* fileIO = &container.fileIO();
    TranslationsView::Services services;
    services.screen.sdCardReady = [model] { return translationInstallStorage(*model).has_value(); };
    services.screen.operationRunning = [model] { return model->hasOperationTask(); };
    services.screen.showNotice = [model](QString notice, NoticeKind kind) {
        model->showNotice(notice, kind);
    };
    services.screen.chooseFolder = [fileDialogs]() -> std::optional<QString> {
        const std::optional<QString> chosen = fileDialogs->ask(
            FileDialogs::ChooseFolder{localized("Choose translation folder"), localized("Preview")});
        if (!chosen || chosen->isEmpty())
            return std::nullopt;
        return fs::resolveExistingPart(*chosen);
    };
    services.screen.gameLibrarySnapshot = [library] { return library->gameLibrarySnapshot(); };
    services.screen.inspect = [fileIO](QString folder, QStringList expected, std::optional<QString> version,
                                       std::stop_token stop) {
        return inspectTranslationPackage(fileIO, std::move(folder), std::move(expected), std::move(version),
                                         std::move(stop));
    };
    services.observe = [model](QObject* context, std::function<void()> changed) {
        for (auto signal :
             {&AppModel::operationChanged, &AppModel::snapshotChanged, &AppModel::connectionStateChanged})
            QObject::connect(model, signal, context, changed);
    };
    services.dialogs = &container.dialogs();
    services.presentPackageSheet =
        [sheets = QPointer<TranslationSheetPresenter>(&container.translationSheets())](
            const TranslationPackagePreflightResult& preflight, const std::optional<QString>& titleID,
            QWidget*) -> QDialog* { return sheets ? sheets->present(preflight, titleID) : nullptr; };
    return services;
}

} // namespace

QWidget* makeHubPage(AppContainer& container, SwitchHubSection section, QWidget* parent) {
    switch (section) {
    case SwitchHubSection::wiki:
        return new SwitchWikiView(WikiGuide::important(), parent);
    case SwitchHubSection::translations:
        return new TranslationsView(translationsServices(container), parent);
    }
    return nullptr;
}

void attachTranslationSheets(TranslationFeature& feature, AppModel& model, TransferEngine& engine,
                             GameLibrary& library, LocalFileIO& fileIO, FileDialogs& fileDialogs) {
    feature.sheets = std::make_unique<TranslationSheetPresenter>(TranslationSheetPresenter::Services{
        .model = model,
        .engine = engine,
        .library = library,
        .ops = *feature.ops,
        .registry = *feature.registry,
        .fileIO = fileIO,
        .fileDialogs = fileDialogs,
    });
}

} // namespace kestrune

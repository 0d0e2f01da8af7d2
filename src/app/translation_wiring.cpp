#include "app/translation_wiring.h"

#include "app/translation_sheet_presenter.h"
#include "base/user_folders.h"
#include "translations/core/managed_translation_plan.h"
#include "translations/core/managed_translation_registry.h"
#include "translations/translation_ops.h"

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

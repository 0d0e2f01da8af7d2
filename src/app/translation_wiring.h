#pragma once

#include "base/app_configuration.h"

#include <memory>

namespace kestrune {

class AppModel;
class FileDialogs;
class GameLibrary;
class LocalFileIO;
class ManagedTranslationRegistryStore;
class TransferEngine;
class TranslationOps;
class TranslationSheetPresenter;

// The translations feature as the container holds it: the registry of installed packages, the
// operations object over the transfer engine and the presenter of the package sheet.
struct TranslationFeature {
    std::unique_ptr<ManagedTranslationRegistryStore> registry;
    std::unique_ptr<TranslationOps> ops;
    std::unique_ptr<TranslationSheetPresenter> sheets;

    TranslationFeature();
    TranslationFeature(TranslationFeature&&) noexcept;
    TranslationFeature& operator=(TranslationFeature&&) noexcept;
    ~TranslationFeature();
};

// Reads the registry file at once; the backup and private temporary folders are made only when an
// operation needs them.
TranslationFeature makeTranslationFeature(const AppConfiguration& configuration,
                                          const AppConfiguration::Environment& environment,
                                          TransferEngine& engine, LocalFileIO& fileIO);
// The package sheet's presenter, once the game library exists; the main window becomes its window
// when it is assembled.
void attachTranslationSheets(TranslationFeature& feature, AppModel& model, TransferEngine& engine,
                             GameLibrary& library, LocalFileIO& fileIO, FileDialogs& fileDialogs);

} // namespace kestrune

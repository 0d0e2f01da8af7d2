#pragma once

#include "base/app_configuration.h"
#include "connection/switch_hub_section.h"
#include "translations/core/translation_package.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

class QWidget;

namespace kestrune {

class AppContainer;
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

// The hub page shown in place of the browser for a section: the Switch Wiki guides, or the
// translations screen over the container's model, game library, dialogs and LocalFileIO.
QWidget* makeHubPage(AppContainer& container, SwitchHubSection section, QWidget* parent);

} // namespace kestrune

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
class LocalFileIO;
class ManagedTranslationRegistryStore;
class TransferEngine;
class TranslationOps;

// The translations feature as the container holds it: the registry of installed packages and the
// operations object over the transfer engine.
struct TranslationFeature {
    std::unique_ptr<ManagedTranslationRegistryStore> registry;
    std::unique_ptr<TranslationOps> ops;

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

// Validates a package folder on the application's one LocalFileIO, off the main thread.
QCoro::Task<TranslationPackagePreflightResult> inspectTranslationPackage(LocalFileIO* fileIO, QString folder,
                                                                         QStringList expectedTitleIDs,
                                                                         std::optional<QString> gameVersion,
                                                                         std::stop_token stop);

// The hub page shown in place of the browser for a section: the Switch Wiki guides, or the
// translations screen over the container's model, game library, dialogs and LocalFileIO.
QWidget* makeHubPage(AppContainer& container, SwitchHubSection section, QWidget* parent);

} // namespace kestrune

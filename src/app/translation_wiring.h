#pragma once

#include "base/app_configuration.h"

#include <memory>

namespace kestrune {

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

} // namespace kestrune

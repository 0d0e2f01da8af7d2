#pragma once

#include "translations/core/translation_package.h"
#include "translations/translation_package_sheet.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

class QWidget;

namespace kestrune {

class AppModel;
class FileDialogs;
class GameLibrary;
class LocalFileIO;
class ManagedTranslationRegistryStore;
class TransferEngine;
class TranslationOps;

// Validates a package folder on the one local-file executor, off the main thread; the stop token
// reaches the hashing of every chunk.
QCoro::Task<TranslationPackagePreflightResult> inspectTranslationPackage(LocalFileIO* fileIO, QString folder,
                                                                         QStringList expectedTitleIDs,
                                                                         std::optional<QString> gameVersion,
                                                                         std::stop_token stop);

// Shows the translation package sheet over the main window for the translations screen (with a
// validated package) and the game library (with a verified title), one sheet at a time, with its
// services taken from the application: the registry, the operations, the device state, the game
// library's snapshot, the local-file executor and the folder chooser. Main thread.
class TranslationSheetPresenter : public QObject {
    Q_OBJECT

public:
    struct Services {
        AppModel& model;
        TransferEngine& engine;
        GameLibrary& library;
        TranslationOps& ops;
        ManagedTranslationRegistryStore& registry;
        LocalFileIO& fileIO;
        FileDialogs& fileDialogs;
    };

    explicit TranslationSheetPresenter(Services services, QObject* parent = nullptr);
    ~TranslationSheetPresenter() override;

    // The window the sheets cover (the main window).
    void setWindow(QWidget* window);

    // Opens the sheet, window-modal over the main window or over the sheet already open on it:
    // with a package, its preview; with only a title, that title's installed translations (every
    // title's without one). While a translation sheet is open another request is refused and
    // answers nullptr. Connect to the sheet's finished() to learn when it closes.
    TranslationPackageManagementView* present(std::optional<TranslationPackagePreflightResult> preflight,
                                              std::optional<QString> titleID);
    TranslationPackageManagementView* sheet() const { return sheet_; }

    // What a sheet reads and calls, from the application.
    TranslationPackageManagementView::Services sheetServices() const;

signals:
    // The open sheet closed, by any way.
    void sheetClosed();

private:
    QWidget* host() const;

    Services services_;
    QPointer<QWidget> window_;
    QPointer<TranslationPackageManagementView> sheet_;
};

} // namespace kestrune

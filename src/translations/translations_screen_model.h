#pragma once

#include "connection/notice_kind.h"
#include "library/game_library_records.h"
#include "translations/core/translation_catalog.h"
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

// What the translations screen holds and starts, without widgets: the install buttons follow the
// SD card and running device work each time they are read, and a chosen package folder is
// inspected off the main thread, one at a time. A valid package is offered for the preview sheet,
// a refused one for the alert; a superseded inspection, or one running when the screen goes away,
// reports nothing. Main thread.
class TranslationsScreenModel : public QObject {
    Q_OBJECT

public:
    struct Seams {
        std::function<bool()> sdCardReady;
        std::function<bool()> operationRunning;
        std::function<void(QString, NoticeKind)> showNotice;
        // The folder chooser ("Preview"); none when dismissed.
        std::function<std::optional<QString>()> chooseFolder;
        std::function<std::optional<GameLibrarySnapshot>()> gameLibrarySnapshot;
        std::function<QCoro::Task<TranslationPackagePreflightResult>(
            QString folder, QStringList expectedTitleIDs, std::optional<QString> gameVersion,
            std::stop_token)>
            inspect;
    };

    explicit TranslationsScreenModel(Seams seams, QObject* parent = nullptr);
    ~TranslationsScreenModel() override;

    TranslationHubRules::ConnectionCard connectionCard() const;
    TranslationHubRules::ButtonState installButton() const;

    // The install button of one catalogue item.
    void inspectPackage(const TranslationCatalogItem& item);
    // The screen went away: a running inspection stops and reports nothing.
    void disappear();

    bool isInspecting() const { return inspection_ != nullptr; }
    const std::optional<TranslationPackagePreflightResult>& packagePreflight() const {
        return packagePreflight_;
    }
    const std::optional<QString>& packageError() const { return packageError_; }
    // The sheet closed, or the alert was dismissed.
    void clearPackagePreflight();
    void clearPackageError();

signals:
    void changed();

private:
    static QCoro::Task<void> runInspection(QPointer<TranslationsScreenModel> self, QString folder,
                                           QString titleID, std::optional<QString> gameVersion,
                                           std::stop_token stop);
    void stopInspection();

    Seams seams_;
    std::optional<TranslationPackagePreflightResult> packagePreflight_;
    std::optional<QString> packageError_;
    std::unique_ptr<std::stop_source> inspection_;
};

} // namespace kestrune

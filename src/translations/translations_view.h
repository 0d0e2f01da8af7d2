#pragma once

#include "translations/core/translation_catalog.h"
#include "translations/hub_page_view.h"
#include "translations/translation_hub_build_values.h"
#include "translations/translation_screenshot_loader.h"
#include "translations/translation_screenshot_sheet.h"
#include "translations/translations_screen_model.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrune {

class AdaptiveGrid;
class TranslationCatalogCard;
class UserDialogs;

// The translations screen of the console hub: the catalogue as cards in an adaptive grid, the
// SD card's readiness, and the install button of each card, which inspects a chosen package folder
// off the main thread. A valid package is handed to the package sheet, a refused one gets the alert
// "Package could not be inspected". Buttons and the connection card follow the connection and
// running device work. Leaving the screen stops a running inspection, which then reports nothing.
class TranslationsView : public HubPageView {
    Q_OBJECT

public:
    static constexpr int maximumContentWidth = 980;
    static constexpr int minimumColumnWidth = 300;
    static constexpr int gridSpacing = 14;

    // Presents the package sheet for a valid package, with the title it is for (none from this
    // screen), and returns it; the screen forgets the package when the sheet finishes or goes.
    using PresentPackageSheet =
        std::function<QDialog*(const TranslationPackagePreflightResult& preflight,
                               const std::optional<QString>& titleID, QWidget* parent)>;

    struct Services {
        TranslationsScreenModel::Seams screen;
        // Calls `changed` whenever what the seams read may have changed; `context` ends the calls.
        std::function<void(QObject* context, std::function<void()> changed)> observe;
        // The alert; none: a failure is dropped unseen.
        UserDialogs* dialogs = nullptr;
        // Empty, or nothing presented: the package is forgotten at once.
        PresentPackageSheet presentPackageSheet;
        QList<TranslationCatalogItem> catalog = TranslationCatalogItem::catalog();
        QString translationGroup = TranslationHubBuildValues::translationGroupName();
        TranslationScreenshotLoader::Options screenshots;
    };

    explicit TranslationsView(Services services, QWidget* parent = nullptr);
    ~TranslationsView() override;

    TranslationsScreenModel& model() const { return *model_; }
    TranslationScreenshotLoader& screenshotLoader() const { return *loader_; }
    AdaptiveGrid* grid() const { return grid_; }
    const QList<TranslationCatalogCard*>& cards() const { return cards_; }
    QWidget* connectionCard() const { return connectionCard_; }

    // The screenshot shown in the sheet; none while no sheet shows.
    const std::optional<QUrl>& selectedScreenshotURL() const { return selectedScreenshotURL_; }
    TranslationScreenshotSheet* screenshotSheet() const { return screenshotSheet_; }
    void selectScreenshot(const QUrl& url);
    QDialog* packageSheet() const { return packageSheet_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void presentPackageSheet();
    void showPackageError();

    Services services_;
    TranslationsScreenModel* model_;
    TranslationScreenshotLoader* loader_;
    QWidget* connectionCard_ = nullptr;
    AdaptiveGrid* grid_ = nullptr;
    QList<TranslationCatalogCard*> cards_;
    std::optional<QUrl> selectedScreenshotURL_;
    QPointer<TranslationScreenshotSheet> screenshotSheet_;
    QPointer<QDialog> packageSheet_;
    bool alertPending_ = false;
};

} // namespace kestrune

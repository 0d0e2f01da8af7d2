#pragma once

#include "translations/core/translation_catalog.h"
#include "translations/translation_hub_rules.h"
#include "ui/surface_card.h"

#include <QList>
#include <QUrl>

namespace kestrune {

class HubSymbolLabel;
class PrimaryButton;
class TranslationScreenshotImageView;
class TranslationScreenshotLoader;

// One catalogue entry on the translations screen: its screenshots (or the placeholder), title,
// version, verified status, title ID, the credit line and the install button. The card starts
// nothing itself: it asks for the inspection or for a screenshot's sheet.
class TranslationCatalogCard : public SurfaceCard {
    Q_OBJECT

public:
    static constexpr int minimumCardHeight = 410;

    TranslationCatalogCard(TranslationCatalogItem item, TranslationScreenshotLoader& loader,
                           const QString& translationGroup, QWidget* parent = nullptr);

    const TranslationCatalogItem& item() const { return item_; }
    void setInstallButton(const TranslationHubRules::ButtonState& state);

    PrimaryButton* installButton() const { return install_; }
    HubSymbolLabel* statusLabel() const { return status_; }
    // The thumbnails in catalogue order; none when the placeholder shows.
    const QList<TranslationScreenshotImageView*>& thumbnails() const { return thumbnails_; }

signals:
    void installRequested(const TranslationCatalogItem& item);
    void screenshotSelected(const QUrl& url);

private:
    QWidget* makeScreenshotArea(TranslationScreenshotLoader& loader);

    TranslationCatalogItem item_;
    HubSymbolLabel* status_ = nullptr;
    PrimaryButton* install_ = nullptr;
    QList<TranslationScreenshotImageView*> thumbnails_;
};

} // namespace kestrune

#pragma once

#include "translations/translation_screenshot_loader.h"

#include <QAbstractButton>
#include <QPointer>
#include <QUrl>

class QTimer;

namespace kestrune {

// One catalogue screenshot: a spinner while it loads, the image scaled to fit with its proportions
// kept, or the failure symbol. It asks the screen's loader for its location the first time it is
// drawn, so a card's images load once the card comes into view. As a thumbnail it is a plain
// button with a rounded frame; in the screenshot sheet it only shows the image.
class TranslationScreenshotImageView : public QAbstractButton {
    Q_OBJECT

public:
    TranslationScreenshotImageView(TranslationScreenshotLoader& loader, QUrl url, QWidget* parent = nullptr);

    const QUrl& url() const { return url_; }
    TranslationScreenshotLoader::Phase phase() const;
    // Draws an elevated box with rounded corners and an outline behind the image (thumbnails).
    void setFramed(bool framed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void loaderFinished(const QUrl& url);
    void paintSpinner(QPainter& painter, const QRectF& area);

    QPointer<TranslationScreenshotLoader> loader_;
    QUrl url_;
    bool requested_ = false;
    bool framed_ = false;
    int spinnerStep_ = 0;
    QTimer* spinner_;
};

} // namespace kestrune

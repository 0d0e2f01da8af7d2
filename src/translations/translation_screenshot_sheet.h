#pragma once

#include <QDialog>
#include <QUrl>

class QAbstractButton;

namespace kestrune {

class TranslationScreenshotImageView;
class TranslationScreenshotLoader;

// One catalogue screenshot at full size on the canvas, with a round close button in the top
// trailing corner. It asks the loader for the image again, so a thumbnail that failed gets a second
// try here.
class TranslationScreenshotSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int minimumSheetWidth = 760;
    static constexpr int minimumSheetHeight = 520;

    TranslationScreenshotSheet(TranslationScreenshotLoader& loader, const QUrl& url,
                               QWidget* parent = nullptr);

    const QUrl& url() const { return url_; }
    TranslationScreenshotImageView* image() const { return image_; }
    QAbstractButton* closeButton() const { return close_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QUrl url_;
    TranslationScreenshotImageView* image_;
    QAbstractButton* close_;
};

} // namespace kestrune

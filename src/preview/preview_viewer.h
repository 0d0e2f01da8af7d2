#pragma once

#include <QImage>
#include <QStackedWidget>
#include <QString>
#include <functional>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QMovie;
class QVideoWidget;
class QPlainTextEdit;

namespace kestrune {

class PreviewActionButton;

// Shows one local copy: a still image fitted to the area with its orientation applied, an
// animated GIF, a film that starts playing on its own, the beginning of a text file, or for
// anything else the file type's icon, the name and a way to open it in the default application. Pointed at
// the same file again it keeps what it shows, so redraws of the sheet do not reload it.
class PreviewViewer : public QStackedWidget {
    Q_OBJECT

public:
    enum class Form { none, image, animation, video, text, other };

    // Text files show at most this much; a log of hundreds of megabytes stays responsive.
    static constexpr qint64 textLimit = 1024 * 1024;

    explicit PreviewViewer(QWidget* parent = nullptr);
    ~PreviewViewer() override;

    // displayName is the device's name of the file; the copy's own name may differ.
    void setFile(const QString& path, const QString& displayName);
    const QString& path() const { return path_; }
    Form form() const { return form_; }
    // How many times a file was loaded; a repeated setFile with the same path does not count.
    int loadCount() const { return loadCount_; }
    QString shownText() const;
    // The decoded still image, upright; empty for the other forms.
    QSize imageSize() const { return image_.size(); }
    // The film's player while a film is shown; none otherwise.
    QMediaPlayer* player() const { return form_ == Form::video ? player_ : nullptr; }
    // Ends playback (the sheet closed); the next setFile starts afresh even for the same file.
    void stop();
    // What "Open with Default Application" does with the shown file; by default the desktop
    // opens the file itself.
    void setOpenHandler(std::function<void(const QString&)> open);
    PreviewActionButton* openButton() const { return openButton_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void load(const QString& displayName);
    void fitImage();
    void stopPlayback();
    void showVideo();
    void showOther();

    QString path_;
    QString displayName_;
    Form form_ = Form::none;
    int loadCount_ = 0;
    QImage image_;
    QLabel* imageLabel_ = nullptr;
    QMovie* movie_ = nullptr;
    // Made with the first film: most previews never need the media framework.
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    QVideoWidget* video_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QWidget* other_ = nullptr;
    QLabel* otherIcon_ = nullptr;
    QLabel* otherName_ = nullptr;
    PreviewActionButton* openButton_ = nullptr;
    std::function<void(const QString&)> open_;
};

} // namespace kestrune

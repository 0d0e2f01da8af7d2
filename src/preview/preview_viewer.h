#pragma once

#include "preview/preview_text.h"

#include <QImage>
#include <QStackedWidget>
#include <QString>
#include <functional>
#include <memory>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QMovie;
class QVideoWidget;
class QKeyEvent;
class QPlainTextEdit;
class QTextDocument;
class QTimer;

namespace kestrune {

class PreviewActionButton;
class ThemedLabel;

// Shows one local copy: a still image fitted to the area with its orientation applied, an
// animated GIF, a film that starts playing on its own, a text file (UTF-8, or the encoding its
// byte-order mark names; past textLimit only its beginning, with a note that says so), or for
// anything else the file type's icon, the name and a way to open it in the default application.
// Pointed at the same file again it keeps what it shows, so redraws of the sheet do not reload it.
//
// The file is read and decoded off the main thread, a picture at no more than the size it is shown
// at (so a photo of any size costs the window no more than its view) and a text into a finished
// document, and the viewer stays blank until the result is there (loaded()). A larger view decodes
// the picture again.
class PreviewViewer : public QStackedWidget {
    Q_OBJECT

public:
    enum class Form { none, image, animation, video, text, other };

    // Text files show at most this many bytes; a log of hundreds of megabytes stays responsive.
    static constexpr qint64 textLimit = PreviewText::Limits{}.bytes;

    // What a worker makes of a file for an area of that many device pixels: the form, and the
    // picture (upright, no larger than the area) or the text, whose document is handed to `owner`.
    struct Decoded {
        Form form = Form::other;
        QImage image;
        QSize sourceSize;
        std::optional<PreviewText> text;
    };
    static Decoded decode(const QString& path, QSize area, PreviewText::Limits textLimits = {},
                          QThread* owner = nullptr);

    explicit PreviewViewer(QWidget* parent = nullptr);
    ~PreviewViewer() override;

    // displayName is the device's name of the file; the copy's own name may differ.
    void setFile(const QString& path, const QString& displayName);
    const QString& path() const { return path_; }
    // none while the file is read.
    Form form() const { return form_; }
    bool isLoading() const { return loading_; }
    // How many times a file was loaded; a repeated setFile with the same path does not count.
    int loadCount() const { return loadCount_; }
    QString shownText() const;
    // The decoded still image, upright, at most the size it is shown at; empty for the other forms.
    QSize imageSize() const { return image_.size(); }
    // The picture's own upright size in the file.
    QSize sourceSize() const { return sourceSize_; }
    // The film's player while a film is shown; none otherwise.
    QMediaPlayer* player() const { return form_ == Form::video ? player_ : nullptr; }
    // Ends playback (the sheet closed); the next setFile starts afresh even for the same file.
    void stop();
    // Shows nothing, while the sheet waits for its next file.
    void clear();
    // Whether the note that only the text's beginning is shown is up.
    bool showsTextNote() const;
    // Scrolls a shown text longer than its page by a key that scrolls it (Up, Down, Page Up, Page
    // Down, Home and End, bare or with Ctrl), wherever the keyboard is in the sheet; true when the
    // key did.
    bool scrollText(const QKeyEvent& key);
    // Smaller limits make a long text cheap in tests.
    void setTextLimits(PreviewText::Limits limits) { textLimits_ = limits; }
    // What "Open with Default Application" does with the shown file; by default the desktop
    // opens the file itself.
    void setOpenHandler(std::function<void(const QString&)> open);
    PreviewActionButton* openButton() const { return openButton_; }

signals:
    // The file set last is shown.
    void loaded();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void load(const QString& displayName);
    void startDecoding(QSize area);
    void present(Decoded decoded);
    void showText(PreviewText text);
    void dropText();
    // The device pixels a picture may fill now.
    QSize imageArea() const;
    void fitImage();
    void stopPlayback();
    void showVideo();
    void showOther();

    QString path_;
    QString displayName_;
    Form form_ = Form::none;
    int loadCount_ = 0;
    bool loading_ = false;
    // Counts decodes started, so that only the latest one's result is shown.
    quint64 decodeSerial_ = 0;
    // The area the picture was last decoded for.
    QSize decodedArea_;
    QTimer* redecode_ = nullptr;
    QImage image_;
    QSize sourceSize_;
    QLabel* imageLabel_ = nullptr;
    QMovie* movie_ = nullptr;
    // Made with the first film: most previews never need the media framework.
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    QVideoWidget* video_ = nullptr;
    QWidget* textPage_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    // The edit shows this while it has no file's text; the file's document lives in textContent_.
    QTextDocument* blankText_ = nullptr;
    std::optional<PreviewText> textContent_;
    QWidget* textNote_ = nullptr;
    ThemedLabel* textNoteLine_ = nullptr;
    PreviewActionButton* textOpenButton_ = nullptr;
    PreviewText::Limits textLimits_;
    QWidget* other_ = nullptr;
    QLabel* otherIcon_ = nullptr;
    QLabel* otherName_ = nullptr;
    PreviewActionButton* openButton_ = nullptr;
    std::function<void(const QString&)> open_;
};

} // namespace kestrune

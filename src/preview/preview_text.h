#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

class QIODevice;
class QTextDocument;
class QThread;

namespace kestrune {

// How much of a file the text preview reads, and how it judges that the file is text.
struct PreviewTextLimits {
    // The file's bytes taken at most; the rest is left out.
    qint64 bytes = qint64(16) << 20;
    // The beginning that must be text for the file to count as text.
    qint64 cleanBeginning = qint64(1) << 20;
    // Bytes decoded at a time: a piece that is not text is left out whole.
    qint64 piece = qint64(256) << 10;
};

// The text of a previewed file, read and made into a document off the main thread, so that a log
// of many megabytes costs the window no more than a small note.
//
// A byte-order mark names the encoding (UTF-8, UTF-16 or UTF-32, either order); without one only
// UTF-8 is taken. Guessed from the name alone a binary save file can pass for text, so the file's
// beginning must decode cleanly and hold no NUL. Past that beginning, the first piece that does
// not ends the text there, as the size limit does.
//
// The document holds its lines in blocks of a few dozen (joined by line separators, which the
// text view shows and copies as line breaks): Qt's plain text view walks every block on each new
// width and allocates a layout for each, which for a line per block held the window for a tenth
// of a second at every resize of a ten-megabyte log.
class PreviewText {
public:
    using Limits = PreviewTextLimits;

    // A block closes at a line break once it holds this many lines or characters; a line with no
    // break for blockCharacters characters is cut there into a block of its own.
    static constexpr int blockLines = 32;
    static constexpr qsizetype blockCharacters = 4096;

    // Nothing when the device's beginning is not text. The document has no layout yet and lives
    // in `owner`'s thread (the caller's when null); it is deleted in that thread.
    static std::optional<PreviewText> read(QIODevice& device, Limits limits = {}, QThread* owner = nullptr);
    static std::optional<PreviewText> readFile(const QString& path, Limits limits = {},
                                               QThread* owner = nullptr);

    // Qt's plain text layout counts a block it has not laid out as one line, and forgets what it
    // counted at every new width or font: the scroll bar of a document made here would stand for
    // a fraction of its lines. This counts each such block as the lines it holds, as Qt does for
    // a document of one line a block, and tells the layout's views; call it after those changes.
    static void countLinesOfBlocksNotLaidOut(QTextDocument& document);

    QTextDocument* document() const { return document_.get(); }
    // False when the file goes on past what is shown.
    bool isComplete() const { return complete_; }

private:
    PreviewText(std::shared_ptr<QTextDocument> document, bool complete)
        : document_(std::move(document))
        , complete_(complete) {}

    std::shared_ptr<QTextDocument> document_;
    bool complete_ = true;
};

} // namespace kestrune

#include "preview/preview_text.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

namespace kestrune {

namespace {

// A document leaves from the thread it lives in: a result dropped on a worker after it was handed
// to the window's thread goes through that thread's event loop.
void deleteDocument(QTextDocument* document) {
    if (document->thread() == QThread::currentThread())
        delete document;
    else
        document->deleteLater();
}

// Appends decoded text to the document, a few dozen lines to a block. Every line break (LF, CR LF,
// CR) becomes either a line separator inside the block or the end of the block.
class BlockWriter {
public:
    explicit BlockWriter(QTextDocument& document)
        : cursor_(&document) {}

    void write(const QString& text) {
        QString out;
        out.reserve(text.size() + text.size() / PreviewText::blockCharacters + 1);
        for (const QChar c : text) {
            // The LF of a CR LF, perhaps in the next piece.
            const bool secondHalf = afterReturn_ && c == u'\n';
            afterReturn_ = c == u'\r';
            if (secondHalf)
                continue;
            if (c == u'\n' || c == u'\r') {
                ++lines_;
                lineCharacters_ = 0;
                if (lines_ >= PreviewText::blockLines || characters_ >= PreviewText::blockCharacters / 2) {
                    out += u'\n';
                    lines_ = 0;
                    characters_ = 0;
                } else {
                    out += QChar(QChar::LineSeparator);
                    ++characters_;
                }
                continue;
            }
            // A very long line is cut, never inside a surrogate pair: laid out whole it would hold
            // the window each time it came into view.
            if (lineCharacters_ >= PreviewText::blockCharacters && !c.isLowSurrogate()) {
                out += u'\n';
                lines_ = 0;
                characters_ = 0;
                lineCharacters_ = 0;
            }
            out += c;
            ++characters_;
            ++lineCharacters_;
        }
        cursor_.insertText(out);
    }

private:
    QTextCursor cursor_;
    int lines_ = 0;
    qsizetype characters_ = 0;
    qsizetype lineCharacters_ = 0;
    bool afterReturn_ = false;
};

} // namespace

std::optional<PreviewText> PreviewText::read(QIODevice& device, Limits limits, QThread* owner) {
    std::shared_ptr<QTextDocument> document(new QTextDocument, deleteDocument);
    // Read-only: no undo history, and the view's own margin.
    document->setUndoRedoEnabled(false);
    document->setDocumentMargin(12);
    bool complete = true;
    {
        BlockWriter writer(*document);
        std::optional<QStringDecoder> decoder;
        qint64 taken = 0;
        while (true) {
            if (taken >= limits.bytes) {
                complete = device.atEnd();
                break;
            }
            const QByteArray bytes = device.read(std::min(limits.piece, limits.bytes - taken));
            if (bytes.isEmpty())
                break;
            if (!decoder)
                decoder.emplace(QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8));
            const QString text = (*decoder)(bytes);
            if (decoder->hasError() || text.contains(QChar(0))) {
                if (taken < limits.cleanBeginning)
                    return std::nullopt;
                complete = false;
                break;
            }
            writer.write(text);
            taken += bytes.size();
        }
    }
    // Each block keeps how many lines it holds, for countLinesOfBlocksNotLaidOut.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        block.setUserState(int(block.text().count(QChar(QChar::LineSeparator))) + 1);
    // Handed over only once nothing here holds a cursor into it.
    if (owner)
        document->moveToThread(owner);
    return PreviewText(std::move(document), complete);
}

void PreviewText::countLinesOfBlocksNotLaidOut(QTextDocument& document) {
    bool changed = false;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const int lines = block.userState();
        if (lines > 1 && block.isVisible() && block.layout()->lineCount() == 0 &&
            block.lineCount() != lines) {
            block.setLineCount(lines);
            changed = true;
        }
    }
    if (QAbstractTextDocumentLayout* layout = document.documentLayout(); changed && layout)
        emit layout->documentSizeChanged(layout->documentSize());
}

std::optional<PreviewText> PreviewText::readFile(const QString& path, Limits limits, QThread* owner) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return read(file, limits, owner);
}

} // namespace kestrune

#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace kestrune {

// A text for the user kept as how it is written rather than as it was written once: an English key
// with its values, or a writer that looks its texts up. It is written when it is read, in the
// interface language of that moment, so an error made before the user chose another language reads
// in the new one (and ReasonText::of finds its every form). Copies share the writer; any thread.
class LocalizedText {
public:
    LocalizedText() = default;
    // `english` (marked with QT_TRID_NOOP where it is written) looked up when read; `values` fill
    // %1, %2, ... as they stand: names and paths, nothing to translate.
    explicit LocalizedText(const char* english, QStringList values = {});
    // Written by `write` at every read: it looks its texts up (localized, localizedFormat,
    // localizedCount) as any text is, numbers and nested texts included.
    static LocalizedText writtenBy(std::function<QString()> write);

    bool isEmpty() const { return !english_ && !write_; }
    // In the interface language of now.
    QString toString() const;
    // In English: for the log, and for code that tests the text.
    QString english() const;

private:
    const char* english_ = nullptr;
    QStringList values_;
    std::function<QString()> write_;
};

} // namespace kestrune

#pragma once

#include "app/shortcut_help.h"
#include "base/app_text_size.h"

#include <QDialog>
#include <QWidget>

namespace kestrune {

class ViewEnvironment;

// One key cap: at least 27 x 27, the label centred; "Space" gets 8 points on each side.
class KeyCap : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumSide = 27;
    static constexpr int spacePadding = 8;

    explicit KeyCap(const QString& key, QWidget* parent = nullptr);
    QString label() const { return label_; }
    int horizontalPadding() const { return padding_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    int padding_;
};

// The keyboard shortcut help, shown over the main window: fixed 460 x 540 at the default text size
// (grown with the text at the large size, so commands and keys keep their lines; never past the
// screen), a header, the two sections in a scrolling list and "Close" (Escape closes it too). Its
// content is built again when the text size or the language changes.
class ShortcutHelpSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int width = 460;
    static constexpr int height = 540;

    explicit ShortcutHelpSheet(ViewEnvironment* environment, QWidget* parent = nullptr);

    // The sheet's size at a text size, within the room a screen has.
    static QSize sheetSize(AppTextSize textSize, const QSize& room);

    // The content of the sheet, without the dialog (for renders and the rebuild).
    static QWidget* makeContent(QDialog* sheet);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace kestrune

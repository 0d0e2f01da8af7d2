#pragma once

#include "preview/preview_sheet_rules.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

namespace kestrune {

// Keys and swipes of the preview sheet, wherever the focus is inside its window: Space and Escape
// close, the bare arrows and a horizontal swipe step. It sees the application's events before
// the focused widget does, and leaves every other window's events alone.
class PreviewInputFilter : public QObject {
    Q_OBJECT

public:
    static constexpr quint64 gesturePauseMs = 300;

    struct Actions {
        std::function<PreviewSheetRules::SheetControls()> controls;
        std::function<void()> dismiss;
        std::function<void(int)> navigate;
    };

    // Installs itself on the application; it goes with its parent.
    PreviewInputFilter(QWidget* window, Actions actions);
    ~PreviewInputFilter() override;

    // Later events call these; nothing is reinstalled.
    void setActions(Actions actions);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool inWindow(QObject* watched) const;

    QPointer<QWidget> window_;
    Actions actions_;
    PreviewSheetRules::WheelSwipe wheel_;
    quint64 lastWheel_ = 0;
};

} // namespace kestrune

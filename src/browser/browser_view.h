#pragma once

#include "browser/browser_file_area_view.h"
#include "connection/browser_location.h"

#include <QFrame>
#include <QLocale>
#include <QWidget>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace kestrune {

// The screen's texts and targets, as plain functions.
namespace BrowserScreenPresentation {

// "No storage available", "Read only", DBI's install sentence, else "<free> free of <capacity>".
QString storageSubtitle(const std::optional<MTPStorage>& storage, MTPDeviceProfile profile,
                        const QLocale& locale);
// "<n> items" with nothing selected, else "<n> selected · <bytes>": only visible objects count and
// only files add to the total.
QString selectionSummary(const QList<MTPObject>& visible, const QSet<quint32>& selection,
                         const QLocale& locale);
// Whether any visible object has a date the list can show.
bool showsModifiedDate(const QList<MTPObject>& visible);
// The first snapshot storage with the location's id.
std::optional<MTPStorage> currentStorage(const std::optional<BrowserLocation>& location,
                                         const QList<MTPStorage>& storages);
// Where a crumb leads: -1 is the root crumb, i the crumb of the path component i.
BrowserLocation breadcrumbTarget(const BrowserLocation& location, int crumb);

struct FilterIndicator {
    QString symbol;
    QString name;
    bool operator==(const FilterIndicator&) const = default;
};
// Nothing with the filter all (or a stored text that names no filter).
std::optional<FilterIndicator> filterIndicator(const QString& mediaFilterRaw);

struct DropOverlayLook {
    bool writable = true;
    QString symbol;
    QString text;
    bool operator==(const DropOverlayLook&) const = default;
};
DropOverlayLook dropOverlay(bool canAttemptWrite);

} // namespace BrowserScreenPresentation

// The view options' popup: a panel with an arrow whose tip rests on the bottom edge of the button
// it opens from.
class BrowserViewOptionsPopup : public QFrame {
    Q_OBJECT
public:
    static constexpr int arrowHeight = 9;
    static constexpr int arrowWidth = 20;
    static constexpr qreal cornerRadius = 10;
    static constexpr int padding = 14;
    static constexpr int contentWidth = 250;

    explicit BrowserViewOptionsPopup(QWidget* parent);
    // Below the anchor with the right edges aligned (kept on the anchor's screen), the arrow on
    // the middle of the anchor's bottom edge as far as the rounded corners allow.
    void placeBelow(const QWidget* anchor);
    // In the popup's coordinates.
    QPoint arrowTip() const { return {arrowX_, 0}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // A key that none of its controls takes and that is a shortcut of the window below (Ctrl+Q,
    // Ctrl+A, F2...) closes it and runs that command there.
    void keyPressEvent(QKeyEvent* event) override;

private:
    int arrowX_ = 0;
};

// The browser screen: header with the storage, breadcrumb bar with the filter indicator, the
// selection summary, select-all and the view options, then the file area; files dragged in are
// offered to the upload. Recomputes everything from the browser's state on every refresh().
class BrowserView : public QWidget {
    Q_OBJECT
public:
    explicit BrowserView(BrowserViewServices services, QWidget* parent = nullptr);

    // Reads the state, the preferences, the settings and the snapshot again. Runs by itself on
    // the browser's and the preferences' changes; the window calls it on the model's.
    void refresh();

    bool isDropTargeted() const { return dropTargeted_; }
    void setDropTargeted(bool targeted);

    BrowserFileAreaView* fileArea() const { return fileArea_; }
    QLabel* titleLabel() const { return title_; }
    QWidget* dropOverlayWidget() const;
    QList<QAbstractButton*> crumbs() const;
    // Opens the view-options popup (it closes itself when the user clicks elsewhere).
    QWidget* showViewOptions();

signals:
    void dropTargetedChanged(bool targeted);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Overlay;

    void applyFonts();
    void rebuildCrumbs(const std::optional<BrowserLocation>& location, const QString& rootTitle);
    void crumbClicked(int crumb);
    void reconcileVisibleSelection();

    BrowserViewServices services_;
    bool built_ = false;
    QLabel* title_;
    QLabel* subtitle_;
    QWidget* crumbRow_;
    QHBoxLayout* crumbLayout_;
    QToolButton* filterIndicator_;
    QLabel* summary_;
    QToolButton* selectAll_;
    QToolButton* viewOptions_;
    BrowserFileAreaView* fileArea_;
    Overlay* overlay_;
    std::optional<BrowserLocation> crumbsFor_;
    QString crumbsRootTitle_;
    bool dropTargeted_ = false;
};

} // namespace kestrune

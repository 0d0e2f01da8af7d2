#pragma once

#include "settings/settings_rules.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QActionGroup;
class QScrollArea;
class QToolBar;
class QVBoxLayout;

namespace kestrune {

// What the settings window shows on each of its pages. A page without a factory is empty.
struct SettingsPages {
    using Factory = std::function<QWidget*()>;

    Factory general;
    Factory appearance;
    Factory agentAccess;
    Factory feedback;
    Factory about;
    // The Feedback page's main action, placed on the bar below the scrolling page while that
    // page is shown; built anew with the page.
    Factory feedbackAction;

    const Factory& forDestination(SettingsDestination destination) const;
};

// The settings window's content: a toolbar of the five pages, the page shown last (remembered
// under "settingsDestination", General for a text that names no page) in a scrolling area, and,
// on the Feedback page, the action bar below it. A change of page, or of the interface language,
// replaces the page as a whole with the page transition.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(SettingsPages pages, QWidget* parent = nullptr);

    SettingsDestination currentDestination() const;
    // The destination's raw value, "-" and the interface language ("general-system"): the page
    // is built again whenever it changes.
    QString pageIdentity() const;
    QWidget* page() const { return page_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QToolBar* toolbar() const { return toolbar_; }
    // The bar below the page; null unless the Feedback page is shown with an action.
    QWidget* actionBar() const { return actionBar_; }

    // Stores the destination and shows its page, as its toolbar button does.
    void showDestination(SettingsDestination destination);
    // Brings the current page in with the page transition (after the view was built again).
    void enterPage();

    // At least as wide as the toolbar with every page's button whole (a window narrower than that
    // would hide pages behind the toolbar's overflow chevron) and as the controls of the widest
    // page need, whichever page is shown: the window keeps one width, so its page buttons stay
    // where they are when the page changes. Both grow with long labels at large text.
    QSize minimumSizeHint() const override;
    // The height that shows the whole page without scrolling at `width`: the bars above and below,
    // and the page as tall as its wrapped texts are at that width.
    int wholePageHeight(int width) const;

signals:
    void pageChanged(const QString& identity);
    // The page asks for another size: its wrapped texts took their lines at the width they got.
    void pageResized();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void followSettings();
    void buildPage(bool animated);
    void markDestination();
    // The least width of the widest page, each built once in the current language to be measured.
    int widestPageWidth();

    SettingsPages pages_;
    QToolBar* toolbar_;
    QActionGroup* destinations_;
    QScrollArea* scroll_;
    QWidget* pageHolder_;
    QVBoxLayout* pageLayout_;
    QVBoxLayout* layout_;
    QPointer<QWidget> page_;
    QPointer<QWidget> actionBar_;
    QString identity_;
    SettingsDestination shownDestination_ = SettingsDestination::general;
    // The language the pages were measured in, and the widest page's least width there.
    std::optional<QString> measuredLanguage_;
    int widestPage_ = 0;
};

} // namespace kestrune

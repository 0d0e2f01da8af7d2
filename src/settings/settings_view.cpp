#include "settings/settings_view.h"

#include "base/localization.h"
#include "base/settings_store.h"
#include "settings/settings_content_transition.h"
#include "settings/settings_kit.h"
#include "ui/desktop_keys.h"
#include "ui/keyboard_place.h"
#include "ui/mtp_theme.h"
#include "ui/symbol_icons.h"
#include "ui/view_environment.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace kestrune {

namespace {

QString symbolOf(SettingsDestination destination) {
    switch (destination) {
    case SettingsDestination::general:
        return QStringLiteral("slider.horizontal.3");
    case SettingsDestination::appearance:
        return QStringLiteral("paintbrush");
    case SettingsDestination::agentAccess:
        return QStringLiteral("bolt.horizontal.circle");
    case SettingsDestination::feedback:
        return QStringLiteral("envelope");
    case SettingsDestination::about:
        return QStringLiteral("info.circle");
    }
    return {};
}

// A surface filled with one theme colour, followed when the appearance changes.
class ThemeSurface : public QWidget {
public:
    ThemeSurface(const ThemeColor& colour, QWidget* parent = nullptr)
        : QWidget(parent)
        , colour_(colour) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), colour_.resolved(this));
    }

private:
    const ThemeColor& colour_;
};

// The toolbar's icons drawn in the text colour of the appearance, so they stay visible on dark.
class DestinationToolBar : public QToolBar {
public:
    using QToolBar::QToolBar;

    void tint() {
        const QColor colour = MTPTheme::primaryText().resolved(this);
        for (QAction* action : actions()) {
            const QString symbol = action->property("symbol").toString();
            QIcon icon(SymbolIcons::tinted(symbol, 18, colour, devicePixelRatioF()));
            action->setIcon(icon);
        }
    }

protected:
    void changeEvent(QEvent* event) override {
        QToolBar::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            tint();
    }
};

} // namespace

QSize SettingsView::minimumSizeHint() const {
    const QSize own = QWidget::minimumSizeHint();
    // The page scrolls only up and down: its controls (a toggle group with long labels) need their
    // width beside the vertical scroll bar.
    const QMargins inset = pageLayout_->contentsMargins();
    const int page =
        std::max(pageHolder_->minimumSizeHint().width(), widestPage_ + inset.left() + inset.right()) +
        scroll_->verticalScrollBar()->sizeHint().width();
    return {std::max({own.width(), toolbar_->sizeHint().width(), page}), own.height()};
}

int SettingsView::wholePageHeight(int width) const {
    const QMargins margins = layout_->contentsMargins();
    const int inner = width - margins.left() - margins.right();
    // A page's wrapped texts take more lines at the window's width than at the width they would
    // like: measured at the width they get, the page is seen whole.
    const auto heightOf = [inner](QLayoutItem* item) {
        const int preferred = item->sizeHint().height();
        return item->hasHeightForWidth() ? std::max(item->heightForWidth(inner), item->minimumSize().height())
                                         : preferred;
    };
    int height = margins.top() + margins.bottom();
    int shown = 0;
    for (int index = 0; index < layout_->count(); ++index) {
        QLayoutItem* item = layout_->itemAt(index);
        if (item->isEmpty())
            continue;
        if (item->widget() == scroll_) {
            // Measured as if the scroll bar were there: a page measured without it would wrap
            // one more line once the bar takes its room, and then need the bar.
            const int pageWidth =
                inner - 2 * scroll_->frameWidth() - scroll_->verticalScrollBar()->sizeHint().width();
            const int page = pageHolder_->heightForWidth(pageWidth);
            height += page >= 0 ? page : pageHolder_->sizeHint().height();
        } else {
            height += heightOf(item);
        }
        ++shown;
    }
    return height + std::max(0, shown - 1) * std::max(0, layout_->spacing());
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
    // A wrapping text learns its height only when it is given its width, and asks for it then:
    // whoever fits the window to the page measures again once the page has laid that out.
    if (watched == pageHolder_ && event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, &SettingsView::pageResized);
    return QWidget::eventFilter(watched, event);
}

const SettingsPages::Factory& SettingsPages::forDestination(SettingsDestination destination) const {
    switch (destination) {
    case SettingsDestination::general:
        return general;
    case SettingsDestination::appearance:
        return appearance;
    case SettingsDestination::agentAccess:
        return agentAccess;
    case SettingsDestination::feedback:
        return feedback;
    case SettingsDestination::about:
        return about;
    }
    return general;
}

SettingsView::SettingsView(SettingsPages pages, QWidget* parent)
    : QWidget(parent)
    , pages_(std::move(pages)) {
    setObjectName(QStringLiteral("settingsView"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    auto* toolbar = new DestinationToolBar(this);
    toolbar_ = toolbar;
    toolbar_->setObjectName(QStringLiteral("settingsToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setIconSize(QSize(18, 18));
    destinations_ = new QActionGroup(this);
    destinations_->setExclusive(true);
    auto* leading = new QWidget(toolbar_);
    leading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(leading);
    for (SettingsDestination destination : allSettingsDestinations) {
        const QString label = settingsDestinationLabel(destination);
        QAction* action = toolbar_->addAction(label);
        action->setObjectName(settingsDestinationRawValue(destination) + QStringLiteral("Destination"));
        action->setProperty("symbol", symbolOf(destination));
        action->setToolTip(label);
        action->setCheckable(true);
        action->setData(settingsDestinationRawValue(destination));
        destinations_->addAction(action);
        connect(action, &QAction::triggered, this, [this, destination] { showDestination(destination); });
        if (QWidget* button = toolbar_->widgetForAction(action)) {
            button->setObjectName(action->objectName() + QStringLiteral("Button"));
            button->setAccessibleName(label);
            button->setFocusPolicy(Qt::StrongFocus);
        }
    }
    auto* trailing = new QWidget(toolbar_);
    trailing->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(trailing);
    toolbar->tint();
    layout_->addWidget(toolbar_);
    layout_->addWidget(new SettingsSeparator(false, this));

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("settingsScrollArea"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    DesktopKeys::takeKeyboardWhileScrolling(*scroll_);
    pageHolder_ = new QWidget;
    pageHolder_->setObjectName(QStringLiteral("settingsPageHolder"));
    pageHolder_->setAutoFillBackground(false);
    pageLayout_ = new QVBoxLayout(pageHolder_);
    pageLayout_->setContentsMargins(settingsPageInset, settingsPageInset, settingsPageInset,
                                    settingsPageInset);
    pageLayout_->setSpacing(0);
    scroll_->setWidget(pageHolder_);
    layout_->addWidget(scroll_, 1);
    pageHolder_->installEventFilter(this);

    followSettings();
    buildPage(false);
    // A control given the keyboard from outside (the page built again under it) is scrolled into
    // view as Tab's are, once the page has laid out.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || !pageHolder_->isAncestorOf(now))
            return;
        QTimer::singleShot(0, this, [this, control = QPointer<QWidget>(now)] {
            if (control && control->hasFocus() && pageHolder_->isAncestorOf(control))
                scroll_->ensureWidgetVisible(control, 0, settingsPageInset);
        });
    });
}

void SettingsView::followSettings() {
    // The page follows its two keys wherever they are written: the toolbar, the language picker,
    // or another window.
    Setting<QString>(settingsDestinationKey).onChange(this, [this](const QString&) { buildPage(true); });
    Setting<QString>(SettingKeys::language).onChange(this, [this](const QString&) { buildPage(true); });
}

SettingsDestination SettingsView::currentDestination() const {
    return currentSettingsDestination(Setting<QString>(settingsDestinationKey).get());
}

QString SettingsView::pageIdentity() const {
    return settingsDestinationRawValue(currentDestination()) + QLatin1Char('-') +
           Setting<QString>(SettingKeys::language).get();
}

void SettingsView::showDestination(SettingsDestination destination) {
    Setting<QString>(settingsDestinationKey).set(settingsDestinationRawValue(destination));
    // Written only on change; a stored text naming no page is replaced above, and the page
    // follows through the setting's signal. Build here too for a store that says nothing.
    buildPage(true);
}

int SettingsView::widestPageWidth() {
    int widest = 0;
    for (SettingsDestination destination : allSettingsDestinations) {
        const SettingsPages::Factory& factory = pages_.forDestination(destination);
        // Built where the shown page is (its fonts and style), never shown, gone once measured.
        const std::unique_ptr<QWidget> page(factory ? factory() : nullptr);
        if (!page)
            continue;
        page->setParent(pageHolder_);
        page->ensurePolished();
        widest = std::max(widest, page->minimumSizeHint().width());
    }
    return widest;
}

void SettingsView::buildPage(bool animated) {
    const QString language = Setting<QString>(SettingKeys::language).get();
    if (measuredLanguage_ != language) {
        measuredLanguage_ = language;
        widestPage_ = widestPageWidth();
    }
    const QString identity = pageIdentity();
    if (page_ && identity == identity_) {
        markDestination();
        return;
    }
    identity_ = identity;
    const bool reduce = ViewEnvironment::motionReduced();
    const bool moving = animated && page_ && page_->isVisible();
    const SettingsDestination destination = currentDestination();
    // The same page in another language: the keyboard stays on the control it was on.
    KeyboardPlace kept;
    if (page_ && isVisible() && destination == shownDestination_) {
        if (const QWidget* focus = window()->focusWidget(); focus && page_->isAncestorOf(focus))
            kept = KeyboardPlace::of(*page_, *focus);
    }
    shownDestination_ = destination;
    if (page_) {
        if (moving)
            SettingsContentTransition::leave(page_, scroll_->viewport(), reduce);
        pageLayout_->removeWidget(page_);
        page_->hide();
        page_->deleteLater();
    }
    if (actionBar_) {
        layout_->removeWidget(actionBar_);
        actionBar_->hide();
        actionBar_->deleteLater();
        actionBar_ = nullptr;
    }

    const SettingsPages::Factory& factory = pages_.forDestination(destination);
    QWidget* page = factory ? factory() : nullptr;
    if (!page)
        page = new QWidget;
    page->setParent(pageHolder_);
    page->setProperty("pageIdentity", identity);
    pageLayout_->addWidget(page, 0, Qt::AlignTop);
    page_ = page;
    page->show();

    if (destination == SettingsDestination::feedback && pages_.feedbackAction) {
        if (QWidget* action = pages_.feedbackAction()) {
            auto* bar = new QWidget(this);
            bar->setObjectName(QStringLiteral("settingsActionBar"));
            auto* barLayout = new QVBoxLayout(bar);
            barLayout->setContentsMargins(0, 0, 0, 0);
            barLayout->setSpacing(0);
            barLayout->addWidget(new SettingsSeparator(false, bar));
            auto* surface = new ThemeSurface(MTPTheme::elevated(), bar);
            auto* surfaceLayout = new QVBoxLayout(surface);
            surfaceLayout->setContentsMargins(16, 16, 16, 16);
            surfaceLayout->addWidget(action);
            barLayout->addWidget(surface);
            layout_->addWidget(bar);
            actionBar_ = bar;
        }
    }

    scroll_->verticalScrollBar()->setValue(0);
    markDestination();
    if (moving) {
        pageHolder_->layout()->activate();
        SettingsContentTransition::enter(page, reduce);
    }
    if (QWidget* counterpart = kept.in(*page))
        DesktopKeys::showFocus(*counterpart);
    emit pageChanged(identity);
}

void SettingsView::enterPage() {
    if (page_)
        SettingsContentTransition::enter(page_, ViewEnvironment::motionReduced());
}

void SettingsView::markDestination() {
    const SettingsDestination destination = currentDestination();
    const QString raw = settingsDestinationRawValue(destination);
    for (QAction* action : destinations_->actions())
        action->setChecked(action->data().toString() == raw);
    if (isVisible())
        window()->setWindowTitle(settingsDestinationLabel(destination));
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    window()->setWindowTitle(settingsDestinationLabel(currentDestination()));
}

void SettingsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), MTPTheme::canvas().resolved(this));
}

} // namespace kestrune

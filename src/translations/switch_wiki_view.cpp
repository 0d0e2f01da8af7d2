/*
 * Lays out a page of guide cards and opens a card's link through the desktop when it is activated.
 * The page's constructor puts a header and a grid into the column and makes one card per guide in
 * list order; from then on a card works by itself and sends nothing back to the page. With the
 * mouse, the press is only remembered and the link opens on release, so the user can still back
 * out. The keyboard opens it at once.
 */
#include "translations/switch_wiki_view.h"

#include "base/localization.h"
#include "translations/hub_label_view.h"
#include "ui/adaptive_grid.h"
#include "ui/button_styles.h"
#include "ui/surface_card.h"
#include "ui/theme_palette.h"
#include "ui/view_environment.h"

#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrune {

namespace {

constexpr int guideCardHeight = 190;

// A guide as a pressable card: a click, Space or Return opens its page. Pressing dims the card
// (children of a widget cannot be scaled, so the press shows through its opacity alone).
class GuideCard : public SurfaceCard {
public:
    GuideCard(const WikiGuide& guide, QWidget* parent)
        : SurfaceCard(true, parent)
        , url_(guide.url) {
        setObjectName(QStringLiteral("guideCard"));
        // StrongFocus takes focus from Tab as well as from a click; without it the key handling
        // below could not be reached.
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        const QString title = localized(guide.titleKey);
        setAccessibleName(title);
        setAccessibleDescription(localized(guide.summaryKey));
        setToolTip(guide.url.toString());
        // The widget's rectangle also holds the shadow, so its margins are added to keep the
        // visible surface at least guideCardHeight high.
        setMinimumHeight(guideCardHeight + shadowMargins(true).top() + shadowMargins(true).bottom());
        QVBoxLayout* column = contentLayout();
        column->setSpacing(12);
        auto* tile = new HubSymbolView(guide.systemImage, 22, MTPTheme::link(), this);
        tile->setTile(40, 10);
        column->addWidget(tile, 0, Qt::AlignLeft);
        auto* heading = new HubLabel(title, MTPTheme::primaryText(), interfaceFont(13, QFont::Bold), this);
        heading->setObjectName(QStringLiteral("guideTitle"));
        heading->setWordWrap(true);
        column->addWidget(heading);
        auto* summary =
            new HubLabel(localized(guide.summaryKey), MTPTheme::secondaryText(), interfaceFont(11), this);
        summary->setWordWrap(true);
        column->addWidget(summary);
        column->addStretch(1);
        column->addWidget(new HubSymbolLabel(QStringLiteral("arrow.up.right"), localized("Open guide"),
                                             MTPTheme::link(), interfaceFont(10.5, QFont::DemiBold), this));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // A left press is not passed on, so the event stays accepted and is not offered to the
        // parent widget.
        if (event->button() != Qt::LeftButton)
            return SurfaceCard::mousePressEvent(event);
        setPressed(true);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // pressed_ must still be set: a release whose press was cancelled by a loss of focus opens
        // nothing.
        if (event->button() != Qt::LeftButton || !pressed_)
            return SurfaceCard::mouseReleaseEvent(event);
        setPressed(false);
        // Dragging off the card before letting go cancels the click, and the shadow around the
        // surface counts as outside.
        if (surfaceRect().contains(event->position().toPoint()))
            open();
    }
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        // Key_Enter is the key on the number pad; Key_Return is the main one.
        case Qt::Key_Enter:
            open();
            return;
        default:
            SurfaceCard::keyPressEvent(event);
        }
    }
    void focusInEvent(QFocusEvent* event) override {
        SurfaceCard::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        SurfaceCard::focusOutEvent(event);
        // Drops a press still held, so the card does not stay dimmed and a later release does not
        // open the link.
        setPressed(false);
        update();
    }
    void paintEvent(QPaintEvent* event) override {
        // The base class paints first, so the focus ring lies on top of the surface.
        SurfaceCard::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(MTPTheme::link().resolved(this), 2));
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its path, so moving the path in by 1 keeps the whole
        // ring inside the surface.
        painter.drawRoundedRect(QRectF(surfaceRect()).adjusted(1, 1, -1, -1), MTPTheme::radius,
                                MTPTheme::radius);
    }

private:
    // Stores the state and shows it. The widget owns its graphics effect and deletes the old one
    // when another, or nullptr, is set, so a new effect per press does not pile up.
    void setPressed(bool pressed) {
        pressed_ = pressed;
        const PressEffect effect = PressableButtonStyle::effect(pressed, ViewEnvironment::motionReduced());
        // At full opacity the effect is removed, so the card is painted directly again and not
        // through an effect that changes nothing.
        if (effect.opacity >= 1) {
            setGraphicsEffect(nullptr);
            return;
        }
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(effect.opacity);
        setGraphicsEffect(dim);
    }
    void open() { QDesktopServices::openUrl(url_); }

    QUrl url_;
    bool pressed_ = false;
};

} // namespace

SwitchWikiView::SwitchWikiView(QList<WikiGuide> guides, QWidget* parent)
    : HubPageView(maximumContentWidth, parent) {
    setObjectName(QStringLiteral("switchWikiView"));
    addHeader(QStringLiteral("book.closed.fill"), localized("Switch Wiki"),
              localized("Practical Switch guides in one place."), 14,
              localized("Our short routes use material from UltraNX Wiki. Open the full source when a guide "
                        "involves NAND, emuMMC, firmware, or overclocking."),
              11);
    grid_ = new AdaptiveGrid(minimumColumnWidth, gridSpacing, content());
    grid_->setObjectName(QStringLiteral("guideGrid"));
    for (const WikiGuide& guide : guides)
        grid_->addWidget(new GuideCard(guide, grid_));
    column()->addWidget(grid_);
    // The stretch takes the spare height, so the cards stay at the top of a tall page.
    column()->addStretch(1);
}

// Returns plain widgets, because the card class is local to this source file.
QList<QWidget*> SwitchWikiView::guideCards() const {
    return grid_->cells();
}

} // namespace kestrune

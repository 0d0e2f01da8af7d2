/*
 * Builds a vertically scrolling page whose parts stack in one width-limited column. The scroll
 * area holds a canvas-coloured widget, whose row holds the content widget and a trailing stretch.
 * Parts go into the column layout and take the content widget as parent, as the header does.
 */
#include "translations/hub_page_view.h"

#include "translations/hub_label_view.h"
#include "ui/theme_palette.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// Resolves the canvas colour at each paint, so no stored colour has to be refreshed when the
// palette changes.
class CanvasWidget : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), MTPTheme::canvas().resolved(this));
    }
};

} // namespace

HubPageView::HubPageView(int maximumContentWidth, QWidget* parent)
    : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new CanvasWidget(this);
    page->setObjectName(QStringLiteral("hubPage"));
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(pageMargin, pageMargin, pageMargin, pageMargin);
    row->setSpacing(0);
    content_ = new QWidget(page);
    content_->setObjectName(QStringLiteral("hubContent"));
    content_->setMaximumWidth(maximumContentWidth);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Wrapped labels get taller as the column narrows; this flag lets the row ask the content for
    // its height at the width it is given.
    policy.setHeightForWidth(true);
    content_->setSizePolicy(policy);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(partSpacing);
    // The content takes the width up to its maximum and the stretch after it takes the rest. In a
    // page 1000 wide the margins leave 936; with a maximum of 800 the content gets 800 and the
    // stretch 136. Only a vertical alignment is given, since a horizontal one would stop the
    // content from filling the width.
    row->addWidget(content_, 1, Qt::AlignTop);
    row->addStretch(0);
    // Comes after the layouts are in place, as QScrollArea requires, and hands the page over to
    // the scroll area.
    setWidget(page);
}

// Appends to the end of the column, so it has to be called before the parts that belong below it.
// The subtitle and the note wrap; the title does not.
void HubPageView::addHeader(const QString& symbol, const QString& title, const QString& subtitle,
                            double subtitleSize, const QString& note, double noteSize) {
    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    auto* heading =
        new HubSymbolLabel(symbol, title, MTPTheme::primaryText(), interfaceFont(28, QFont::Bold), content_);
    heading->setObjectName(QStringLiteral("pageTitle"));
    heading->label()->setAccessibleName(title);
    header->addWidget(heading);
    auto* line = new HubLabel(subtitle, MTPTheme::secondaryText(), interfaceFont(subtitleSize), content_);
    line->setWordWrap(true);
    header->addWidget(line);
    auto* small = new HubLabel(note, MTPTheme::tertiaryText(), interfaceFont(noteSize), content_);
    small->setWordWrap(true);
    header->addWidget(small);
    column_->addLayout(header);
}

} // namespace kestrune

#include "library/game_detail_sheet.h"

#include "backups/backup_label_view.h"
#include "base/localization.h"
#include "library/game_artwork.h"
#include "library/game_detail_rules.h"
#include "library/game_library_tiles.h"
#include "ui/badge.h"
#include "ui/button_styles.h"
#include "ui/mtp_theme.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kestrune {

namespace {

constexpr int inset = 22;

// The note about the statistics: a soft accent surface with rounded corners.
class NoteBox : public QWidget {
public:
    explicit NoteBox(QWidget* parent)
        : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor surface = MTPTheme::accentSurface().resolved(this);
        surface.setAlphaF(surface.alphaF() * 0.72f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(surface);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// The layer over the artwork that holds the badge and the title. A cover may be white where the
// white title stands, and the title's soft shadow alone leaves it unreadable there: the lower part
// of the picture darkens towards the bottom edge, behind the title, whatever the cover.
class TitleScrim : public QWidget {
public:
    explicit TitleScrim(QWidget* parent)
        : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient shade(0, 0, 0, height());
        shade.setColorAt(0.3, QColor(0, 0, 0, 0));
        shade.setColorAt(0.62, QColor(0, 0, 0, 110));
        shade.setColorAt(1, QColor(0, 0, 0, 165));
        painter.fillRect(rect(), shade);
    }
};

} // namespace

GameDetailSheet::GameDetailSheet(MTPObject game, std::optional<GameLibraryEntry> snapshotEntry,
                                 std::optional<GameLibrarySnapshot> snapshot,
                                 std::function<void()> openContents, GameDetailServices services,
                                 QWidget* parent)
    : QDialog(parent)
    , game_(std::move(game))
    , entry_(snapshotEntry           ? snapshotEntry
             : services.entryForName ? services.entryForName(game_.name)
                                     : std::nullopt)
    , titleID_(GameDetailRules::exactTitleID(game_.name, snapshotEntry, snapshot))
    , openContentsAction_(std::move(openContents)) {
    setObjectName(QStringLiteral("gameDetailSheet"));
    // A game title from the device: the window title is never read as markup.
    setWindowTitle(game_.name);
    setAccessibleName(game_.name);
    setFixedWidth(sheetWidth);

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("gameDetailContent"));
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(makeHeader(services));
    stack->addWidget(makeDetails(std::move(services.actions)));

    // Only the width is fixed: a window too short for the sheet scrolls its content.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("gameDetailScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    scroll_ = scroll;
    content->layout()->activate();
    fitWidth();
    int height =
        content->hasHeightForWidth() ? content->heightForWidth(width()) : content->sizeHint().height();
    if (parent && parent->window()->height() > 120)
        height = std::min(height, parent->window()->height() - 40);
    resize(width(), height);
}

void GameDetailSheet::fitWidth() {
    int width = std::max(sheetWidth, scroll_->widget()->minimumSizeHint().width() +
                                         scroll_->verticalScrollBar()->sizeHint().width());
    if (const QScreen* shown = parentWidget() ? parentWidget()->screen() : screen())
        width = std::min(width, std::max(sheetWidth, shown->availableGeometry().width() - 40));
    setFixedWidth(width);
}

void GameDetailSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The style's fonts and margins are in place only now.
    fitWidth();
}

QWidget* GameDetailSheet::makeHeader(const GameDetailServices& services) {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("gameDetailHeader"));
    header->setFixedHeight(artworkHeight);
    auto* layers = new QGridLayout(header);
    layers->setContentsMargins(0, 0, 0, 0);
    artwork_ = new GameArtwork(header);
    artwork_->setObjectName(QStringLiteral("gameDetailArtwork"));
    artwork_->setFixedHeight(artworkHeight);
    if (services.library)
        artwork_->follow(*services.library);
    GameImageLoader loader;
    if (services.loadIcon)
        loader = [load = services.loadIcon, entry = entry_](std::stop_token) { return load(entry); };
    artwork_->setGame(game_.name, entry_, std::move(loader));
    layers->addWidget(artwork_, 0, 0);

    auto* overlay = new TitleScrim(header);
    auto* titles = new QVBoxLayout(overlay);
    titles->setContentsMargins(inset, inset, inset, inset);
    titles->setSpacing(6);
    titles->addStretch(1);
    auto* installed = new Badge(localized("INSTALLED"), Badge::Tone::accent, overlay);
    installed->setObjectName(QStringLiteral("installedBadge"));
    // On the artwork, which may be any colour (a blue cover, the blue placeholder).
    installed->setOverPicture(true);
    titles->addWidget(installed, 0, Qt::AlignLeft);
    auto* title =
        new ToneLabel(game_.name, ThemeColor(QColor(Qt::white)), interfaceFont(22, QFont::Bold), overlay);
    title->setObjectName(QStringLiteral("gameTitle"));
    title->setWordWrap(true);
    auto* shadow = new QGraphicsDropShadowEffect(title);
    shadow->setColor(QColor(0, 0, 0, 87));
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 3);
    title->setGraphicsEffect(shadow);
    titles->addWidget(title);
    layers->addWidget(overlay, 0, 0);
    return header;
}

QWidget* GameDetailSheet::makeDetails(GameActionServices actions) {
    auto* details = new QWidget(this);
    auto* stack = new QVBoxLayout(details);
    stack->setContentsMargins(inset, inset, inset, inset);
    stack->setSpacing(18);

    auto* facts = new QHBoxLayout;
    facts->setSpacing(12);
    for (const GameDetailRules::Fact& fact : GameDetailRules::facts(game_, entry_))
        facts->addWidget(new GameFact(fact.symbol, fact.label, fact.value, details), 1);
    stack->addLayout(facts);

    auto* note = new NoteBox(details);
    note->setObjectName(QStringLiteral("statisticsNote"));
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(12, 12, 12, 12);
    noteRow->setSpacing(10);
    auto* symbol = new ToneSymbol(QStringLiteral("info.circle.fill"), MTPTheme::link(), note);
    symbol->setFixedWidth(20);
    noteRow->addWidget(symbol, 0, Qt::AlignTop);
    auto* noteText = new ToneLabel(GameDetailRules::note(entry_.has_value()), MTPTheme::secondaryText(),
                                   interfaceFont(11), note);
    noteText->setObjectName(QStringLiteral("statisticsNoteText"));
    noteText->setWordWrap(true);
    noteRow->addWidget(noteText, 1);
    stack->addWidget(note);

    actions_ = new GameActionsView(titleID_, std::move(actions), details);
    stack->addWidget(actions_);

    auto* buttons = new QHBoxLayout;
    auto* close = new QPushButton(localized("Close"), details);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(close->text());
    close->setAutoDefault(false);
    // Escape closes the dialog as well, by QDialog's own key handling.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    buttons->addStretch(1);
    if (GameDetailRules::canOpenContents(game_)) {
        auto* open = new PrimaryButton(localized("Open package contents"), details);
        open->setObjectName(QStringLiteral("openPackageContentsButton"));
        open->setAccessibleName(open->text());
        connect(open, &QAbstractButton::clicked, this, &GameDetailSheet::openContents);
        openContents_ = open;
        buttons->addWidget(open);
    }
    stack->addLayout(buttons);
    return details;
}

void GameDetailSheet::openContents() {
    // The action may end this sheet's owner; it runs from a copy after the sheet closed.
    const std::function<void()> action = openContentsAction_;
    accept();
    if (action)
        action();
}

void GameDetailSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), MTPTheme::canvas().resolved(this));
}

} // namespace kestrune

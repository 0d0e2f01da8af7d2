#include "library/game_actions_view.h"

#include "backups/backup_label_view.h"
#include "base/localization.h"
#include "connection/app_model.h"
#include "connection/storage_roles.h"
#include "ui/button_styles.h"
#include "ui/divider_line.h"
#include "ui/mtp_theme.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"

#include <QPainter>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// A light action button as wide as the block: an optional symbol and the title, on the card
// surface; it dims and shrinks a little while pressed.
class GameActionButton : public AnimatedPressButton {
public:
    static constexpr int padding = 12;
    static constexpr int symbolSize = 16;
    static constexpr int minimumHeight = 34;

    GameActionButton(const QString& text, QString symbol, QWidget* parent)
        : AnimatedPressButton(parent)
        , symbol_(std::move(symbol)) {
        setText(text);
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        const int symbolWidth = symbol_.isEmpty() ? 0 : symbolSize + 8;
        return {metrics.horizontalAdvance(text()) + symbolWidth + 2 * padding,
                std::max(minimumHeight, metrics.height() + 14)};
    }
    QSize minimumSizeHint() const override { return {2 * padding + symbolSize, sizeHint().height()}; }

protected:
    PressEffect effectFor(bool pressed) const override {
        return PressableButtonStyle::effect(pressed, reduceMotion());
    }

    void paintButton(QPainter& painter, const QRectF& rect, qreal) override {
        const QRectF surface = rect.adjusted(0.5, 0.5, -0.5, -0.5);
        QColor outline = MTPTheme::border().resolved(this);
        outline.setAlphaF(0.62f);
        painter.setPen(QPen(outline, 1));
        painter.setBrush(MTPTheme::card().resolved(this));
        painter.drawRoundedRect(surface, MTPTheme::innerRadius, MTPTheme::innerRadius);
        qreal x = rect.left() + padding;
        if (!symbol_.isEmpty()) {
            const QPixmap symbol = SymbolIcons::tinted(symbol_, symbolSize, MTPTheme::link().resolved(this),
                                                       devicePixelRatioF());
            painter.drawPixmap(QPointF(x, rect.center().y() - symbolSize / 2.0), symbol);
            x += symbolSize + 8;
        }
        painter.setPen(MTPTheme::primaryText().resolved(this));
        painter.setFont(font());
        const QRectF textRect(x, rect.top(), rect.right() - padding - x, rect.height());
        const QString shown =
            QFontMetrics(font()).elidedText(text(), Qt::ElideRight, std::max(0, int(textRect.width())));
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

private:
    const QString symbol_;
};

ToneLabel* wrappedNote(const QString& text, const ThemeColor& colour, const QFont& font, QWidget* parent) {
    auto* label = new ToneLabel(text, colour, font, parent);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

} // namespace

GameActionServices GameActionServices::forModel(AppModel& model) {
    GameActionServices services;
    QPointer<AppModel> weak(&model);
    services.conditions = [weak] {
        if (!weak)
            return GameActionConditions{};
        return GameActionConditions{weak->isDemoMode(),
                                    weak->connectionState().kind() == ConnectionState::Kind::connected,
                                    weak->hasOperationTask(), saveStorage(weak->snapshot()).has_value(),
                                    captureStorage(weak->snapshot()).has_value()};
    };
    services.observe = [weak](QObject* context, std::function<void()> changed) {
        if (!weak)
            return;
        for (auto signal :
             {&AppModel::operationChanged, &AppModel::connectionStateChanged, &AppModel::snapshotChanged})
            QObject::connect(weak.data(), signal, context, changed);
    };
    return services;
}

GameActionsView::GameActionsView(std::optional<QString> titleID, GameActionServices services, QWidget* parent)
    : QWidget(parent)
    , titleID_(std::move(titleID))
    , services_(std::move(services)) {
    setObjectName(QStringLiteral("gameActionsView"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    auto* heading = new ToneLabel(localized("Game actions"), MTPTheme::secondaryText(),
                                  interfaceFont(10, QFont::Bold), this);
    heading->setObjectName(QStringLiteral("gameActionsHeading"));
    stack->addWidget(heading);

    if (titleID_) {
        auto* translation = new GameActionButton(localized("Manage translation package"),
                                                 QStringLiteral("character.book.closed"), this);
        translation->setObjectName(QStringLiteral("manageTranslationButton"));
        translation->setAccessibleDescription(
            localizedFormat("Open translation packages for the confirmed title ID %1").arg(*titleID_));
        translation->setEnabled(bool(services_.openTranslationSheet));
        connect(translation, &QAbstractButton::clicked, this, [this] {
            if (services_.openTranslationSheet && titleID_)
                services_.openTranslationSheet(*titleID_);
        });
        translation_ = translation;
        stack->addWidget(translation);
    } else {
        auto* hidden = wrappedNote(
            localized("A verified title ID is unavailable, so title-specific actions are hidden."),
            MTPTheme::secondaryText(), interfaceFont(10.5), this);
        hidden->setObjectName(QStringLiteral("titleIDUnavailableNote"));
        stack->addWidget(hidden);
    }

    stack->addWidget(new DividerLine(Qt::Horizontal, this));

    const auto action = [this, stack](const char* title, const char* name, std::function<void()> run) {
        auto* button = new GameActionButton(localized(title), QString(), this);
        button->setObjectName(QLatin1String(name));
        connect(button, &QAbstractButton::clicked, this, [run = std::move(run)] {
            if (run)
                run();
        });
        stack->addWidget(button);
        return button;
    };
    // Marked: the titles reach localized() through the helper's parameter.
    backup_ = action(QT_TRID_NOOP("Back up all saves…"), "backupAllSavesButton", services_.backupAllSaves);
    inspect_ = action(QT_TRID_NOOP("Inspect a save backup…"), "inspectSaveBackupButton",
                      services_.inspectSaveBackup);
    import_ =
        action(QT_TRID_NOOP("Import new captures…"), "importNewCapturesButton", services_.importNewCaptures);

    auto* global =
        wrappedNote(localized("Save backup and capture actions are global for the connected device."),
                    MTPTheme::tertiaryText(), interfaceFont(9.5), this);
    global->setObjectName(QStringLiteral("globalActionsNote"));
    stack->addWidget(global);

    if (services_.observe)
        services_.observe(this, [this] { refresh(); });
    refresh();
}

void GameActionsView::refresh() {
    const GameActionEnabling enabling = GameDetailRules::actionEnabling(
        services_.conditions ? services_.conditions() : GameActionConditions{});
    backup_->setEnabled(enabling.backupAllSaves);
    inspect_->setEnabled(enabling.inspectSaveBackup);
    import_->setEnabled(enabling.importNewCaptures);
}

} // namespace kestrune

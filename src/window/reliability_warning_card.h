#pragma once

#include "transfers/reliability_warning.h"
#include "ui/surface_card.h"
#include "window/transfer_panel_rules.h"

#include <QString>
#include <functional>
#include <optional>

class QLabel;

namespace kestrune {

// One reliability warning: the kind's symbol and colour, the title, message and solution, an
// optional close button and up to two actions. Whoever builds it passes the texts and actions;
// the button titles are looked up when the card is built.
class ReliabilityWarningCard : public SurfaceCard {
    Q_OBJECT
public:
    using Action = std::function<void()>;
    static constexpr int width = 410;

    ReliabilityWarningCard(ReliabilityWarning warning, std::optional<QString> primaryTitle = {},
                           Action primaryAction = {}, std::optional<QString> secondaryTitle = {},
                           Action secondaryAction = {}, Action dismissAction = {}, QWidget* parent = nullptr);

    const ReliabilityWarning& warning() const { return warning_; }
    // The title, which the status column keeps in view before what comes below it.
    QLabel* titleLabel() const { return title_; }

private:
    ReliabilityWarning warning_;
    QLabel* title_ = nullptr;
};

// A short notice: the mark of what it reports (a check mark for a success, the warning sign where
// something could not be done, the sign of information otherwise) and the text, read as one static
// text. The text stands on one line where there is room for it and wraps where there is not (a long
// folder name in it).
class NoticeCard : public SurfaceCard {
    Q_OBJECT
public:
    NoticeCard(const QString& message, NoticeKind kind, QWidget* parent = nullptr);

    NoticeKind kind() const { return kind_; }

    QSize sizeHint() const override;

private:
    NoticeKind kind_;
    QLabel* text_;
};

} // namespace kestrune

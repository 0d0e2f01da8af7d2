#pragma once

#include "ui/mtp_theme.h"

#include <QWidget>
#include <optional>

class QVariantAnimation;

namespace kestrune {

// A symbol that changes with its name: the old image shrinks, blurs and fades while the new one
// grows in (a critically damped spring of 0.3 s). With reduced motion the new image simply
// replaces the old one.
class ContextualSymbol : public QWidget {
    Q_OBJECT
public:
    // How one image is drawn during the change.
    struct Modifier {
        qreal opacity = 1;
        qreal scale = 1;
        qreal blur = 0;
        bool operator==(const Modifier&) const = default;
    };
    static constexpr Modifier resting{1, 1, 0};
    static constexpr Modifier hidden{0, 0.25, 4};
    static constexpr int transitionMilliseconds = 300;

    ContextualSymbol(const QString& name, int symbolSize = 16, QWidget* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);
    void setColour(const ThemeColor& colour);
    const ThemeColor& colour() const { return colour_; }
    bool reduceMotion() const;
    void setReduceMotion(bool reduce);
    bool isAnimating() const;
    // The name being replaced while the transition runs.
    std::optional<QString> outgoingName() const { return outgoing_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintSymbol(QPainter& painter, const QString& name, const Modifier& modifier);

    QString name_;
    std::optional<QString> outgoing_;
    int symbolSize_;
    ThemeColor colour_;
    std::optional<bool> reduceMotion_;
    QVariantAnimation* animation_;
    qreal progress_ = 1;
};

} // namespace kestrune

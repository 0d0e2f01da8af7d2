#pragma once

#include "settings/settings_rules.h"
#include "ui/divider_line.h"
#include "ui/mtp_theme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <optional>

class QVBoxLayout;
class QVariantAnimation;

namespace kestrune {

// The views every settings page is made of. Texts arrive translated from the caller; fonts follow
// the text size when the view is built, colours follow the appearance when painted.

// A page is a column of its parts, 20 apart, inset 24 from the window's edges.
inline constexpr int settingsPageSpacing = 20;
inline constexpr int settingsPageInset = 24;

// A kit text: its size and weight from the kit's table, its colour from the theme.
class SettingsKitLabel : public QLabel {
    Q_OBJECT
public:
    SettingsKitLabel(const QString& text, SettingsKitText role, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColour();

    const ThemeColor* colour_;
    bool applying_ = false;
};

// The page heading: the title above the explanatory sentence, read out as one element.
class SettingsContentHeader : public QWidget {
    Q_OBJECT
public:
    SettingsContentHeader(QString title, QString description, QWidget* parent = nullptr);
};

// A framed group of rows: an optional header (title, with its description below) over a rule,
// then the body. Without a title there is neither header nor rule, and the description alone is
// not shown.
class SettingsCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int padding = 16;
    static constexpr qreal cornerRadius = 12;

    SettingsCard(std::optional<QString> title, std::optional<QString> description, QWidget* parent = nullptr);

    // Where the rows go: 16 apart, 16 from every edge.
    QVBoxLayout* body() const { return body_; }
    void addContent(QWidget* content);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* body_;
};

// One labelled setting: title and wrapping description on the left, the control at its own
// width on the right; at least 46 tall.
class SettingsField : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumRowHeight = 46;

    SettingsField(QString title, QString description, QWidget* control, QWidget* parent = nullptr);

    QWidget* control() const { return control_; }

private:
    QWidget* control_;
};

// A one-point rule in the border colour, across (or, vertical, down) whatever room it gets.
class SettingsSeparator : public DividerLine {
    Q_OBJECT
public:
    explicit SettingsSeparator(bool vertical = false, QWidget* parent = nullptr);
};

// An on/off switch: a rounded track whose knob slides to the trailing end when on, at once under
// reduced motion. Space toggles it like any checkable button.
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Where the knob is drawn: 0 at the leading end (off), 1 at the trailing end (on).
    qreal knobPosition() const { return knob_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(bool checked);

    qreal knob_ = 0;
    QVariantAnimation* slide_;
};

} // namespace kestrune

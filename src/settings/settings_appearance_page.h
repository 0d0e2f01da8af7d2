#pragma once

#include <QWidget>

namespace kestrune {

class SettingsToggleGroup;

// The Appearance page: the interface theme (the desktop's, light or dark) and the text size.
// Each group writes its setting at once; a stored value no option names highlights nothing.
class SettingsAppearancePage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsAppearancePage(QWidget* parent = nullptr);

    SettingsToggleGroup* themeGroup() const { return theme_; }
    SettingsToggleGroup* textSizeGroup() const { return textSize_; }

private:
    SettingsToggleGroup* theme_;
    SettingsToggleGroup* textSize_;
};

} // namespace kestrune

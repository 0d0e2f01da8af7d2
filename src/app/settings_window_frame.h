#pragma once

#include <QWidget>
#include <functional>

namespace kestrune {

class EnvironmentContent;
class ViewEnvironment;

// The settings window's frame: 680 wide at every height, at least 500 tall. Its pages arrive
// with the settings issue; the content is built again on a text-size or language change.
class SettingsWindowFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWindowWidth = 680;
    static constexpr int minimumWindowHeight = 500;
    using ContentFactory = std::function<QWidget*()>;

    SettingsWindowFrame(ViewEnvironment* environment, ContentFactory content, QWidget* parent = nullptr);

    QWidget* content() const;

private:
    EnvironmentContent* content_;
};

} // namespace kestrune

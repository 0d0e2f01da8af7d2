#pragma once

#include "base/settings_store.h"
#include "ui/testing/render_capture.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace kestrune::render {

// The settings window is 680 wide and insets its page 24 on each side.
inline constexpr int settingsWindowWidth = 680;
inline constexpr int settingsPageInset = 24;

// Builds the page at each text size and draws it in light and dark as the window shows it, as
// <name>-<size>-light.png and -dark.png. The page must fit the window's width at every size.
inline void renderSettingsPage(const QString& name,
                               const std::function<std::unique_ptr<QWidget>()>& makePage) {
    registerInterfaceFonts();
    Setting<QString> textSize(SettingKeys::textSize);
    const QString saved = textSize.get();
    for (const QString& size :
         {QStringLiteral("compact"), QStringLiteral("default"), QStringLiteral("large")}) {
        SCOPED_TRACE(size.toStdString());
        textSize.set(size);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(settingsPageInset, settingsPageInset, settingsPageInset,
                                   settingsPageInset);
        std::unique_ptr<QWidget> page = makePage();
        QWidget* shown = page.release();
        layout->addWidget(shown);
        EXPECT_LE(window.minimumSizeHint().width(), settingsWindowWidth);
        const int height = window.hasHeightForWidth() ? window.heightForWidth(settingsWindowWidth)
                                                      : window.sizeHint().height();
        window.resize(settingsWindowWidth, std::max(height, window.sizeHint().height()));
        for (bool dark : {false, true}) {
            const QImage image = renderInAppearance(window, name + QLatin1Char('-') + size, dark);
            EXPECT_FALSE(image.isNull());
        }
    }
    textSize.set(saved);
}

} // namespace kestrune::render

#pragma once

#include "ui/theme_palette.h"

#include <QDir>
#include <QImage>
#include <QLayout>
#include <QString>
#include <QWidget>

namespace kestrune::render {

// Draws a widget offscreen in one appearance. With KESTRUNE_RENDER_DIR set the image is also
// written there as <name>-light.png or <name>-dark.png, for a person to look at.
inline QImage renderInAppearance(QWidget& widget, const QString& name, bool dark) {
    widget.setPalette(MTPTheme::palette(dark));
    widget.setAutoFillBackground(true);
    widget.ensurePolished();
    if (widget.layout())
        widget.layout()->activate();
    if (widget.size().isEmpty() || !widget.testAttribute(Qt::WA_Resized))
        widget.resize(widget.sizeHint().expandedTo(widget.minimumSize()));
    const QImage image = widget.grab().toImage();
    const QString folder = qEnvironmentVariable("KESTRUNE_RENDER_DIR");
    if (!folder.isEmpty() && QDir().mkpath(folder))
        image.save(QDir(folder).filePath(
            name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"))));
    return image;
}

} // namespace kestrune::render

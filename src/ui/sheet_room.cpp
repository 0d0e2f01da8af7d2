#include "ui/sheet_room.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace kestrune {

QSize sheetRoom(const QWidget* owner) {
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().size() - QSize(40, 80) : QSize();
}

} // namespace kestrune

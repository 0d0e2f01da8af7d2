#pragma once

// The browser screen and its file area offscreen, over the navigation model and a scripted file
// service: the fixture the browser view tests share.
#include "base/settings_store.h"
#include "browser/browser_file_area_view.h"
#include "browser/browser_preferences.h"
#include "browser/browser_setting_keys.h"
#include "browser/browser_test_support.h"
#include "browser/browser_view.h"
#include "browser/browser_view_model.h"
#include "browser/empty_folder_view.h"
#include "browser/file_grid_view.h"
#include "browser/file_list_view.h"
#include "browser/file_row.h"
#include "testing/no_time_limit.h"
#include "ui/mtp_theme.h"
#include "ui/testing/render_capture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QVariantAnimation>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {

inline constexpr quint32 sdCard = 1;

inline MTPObject object(quint32 id, const QString& name, bool folder = false, quint64 size = 1000,
                        std::optional<QDateTime> modified = std::nullopt) {
    MTPObject made;
    made.id = id;
    made.storageID = sdCard;
    made.name = name;
    made.size = size;
    made.format = folder ? MTPObjectFormat::association : 0x3000;
    made.modifiedAt = modified;
    return made;
}

inline QDateTime day(int d, int hour = 12) {
    return QDateTime(QDate(2025, 3, d), QTime(hour, 0), QTimeZone::utc());
}

// A part of the browser screen a user sees, by its object name: "browserTitle", "browserSubtitle",
// "selectionSummary", "selectAllButton", "filterIndicator", "viewOptionsButton".
template <typename Widget> inline Widget* part(const QWidget& screen, const char* name) {
    auto* found = screen.findChild<Widget*>(QString::fromLatin1(name));
    if (!found)
        ADD_FAILURE() << "no " << name;
    return found;
}

// A part of the file area by its object name: "loadingCard", "preparingCard", "failureCard".
inline QWidget* areaPart(const QWidget& area, const char* name) {
    return area.findChild<QWidget*>(QString::fromLatin1(name));
}

// The dimming over the file area's content while a folder loads: its one opacity effect that is no
// card's transition.
inline QGraphicsOpacityEffect* contentDimming(const QWidget& area) {
    for (QGraphicsOpacityEffect* effect : area.findChildren<QGraphicsOpacityEffect*>())
        if (!dynamic_cast<CardTransitionEffect*>(effect))
            return effect;
    return nullptr;
}

inline QPropertyAnimation* dimAnimation(const QWidget& area) {
    const QGraphicsOpacityEffect* dimming = contentDimming(area);
    for (QPropertyAnimation* animation : area.findChildren<QPropertyAnimation*>())
        if (dimming && animation->targetObject() == dimming)
            return animation;
    return nullptr;
}

// The empty-folder placeholder as a user sees it: the title, explanation and button read from its
// widgets, and the symbol when the one drawn is the one expected.
inline EmptyFolderTexts shownPlaceholder(const QWidget& area, const EmptyFolderTexts& expected) {
    EmptyFolderTexts shown;
    const auto text = [&](const QString& name) {
        const auto* label = area.findChild<QLabel*>(name);
        return label && label->isVisibleTo(&area) ? label->text() : QString();
    };
    shown.title = text(QStringLiteral("emptyTitle"));
    shown.explanation = text(QStringLiteral("emptyExplanation"));
    if (const auto* button = area.findChild<QAbstractButton*>(QStringLiteral("emptyAction"));
        button && button->isVisibleTo(&area))
        shown.button = button->text();
    for (const QLabel* label : area.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&area) || label->pixmap().isNull())
            continue;
        const QPixmap drawn = browserSymbol(expected.symbol, 34, MTPTheme::tertiaryText().resolved(label),
                                            label->devicePixelRatioF());
        if (label->pixmap().toImage() == drawn.toImage())
            shown.symbol = expected.symbol;
    }
    return shown;
}

// The grid's tiles in view as assistive tools see them: one button each, in reading order.
inline QList<QAccessibleInterface*> tileElements(FileGridView* grid) {
    QList<QAccessibleInterface*> tiles;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(grid);
    for (int index = 0; index < accessible->childCount(); ++index)
        if (QAccessibleInterface* child = accessible->child(index); child->role() == QAccessible::Button)
            tiles.append(child);
    return tiles;
}

// The element of the tile a user knows by that name; null when it is not in view.
inline QAccessibleInterface* tileElement(FileGridView* grid, const QString& name) {
    for (QAccessibleInterface* tile : tileElements(grid))
        if (tile->text(QAccessible::Name) == name)
            return tile;
    return nullptr;
}

// How many tiles stand in the first row in view.
inline int tilesInFirstRow(FileGridView* grid) {
    const QList<QAccessibleInterface*> tiles = tileElements(grid);
    return int(std::count_if(tiles.begin(), tiles.end(), [&](QAccessibleInterface* tile) {
        return tile->rect().top() == tiles.first()->rect().top();
    }));
}

// A screen over the real navigation model; the commands it calls are recorded.
class BrowserViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        setInterfaceSettingsStore(SettingsStore::inMemory());
        preferences = std::make_unique<BrowserPreferences>(SettingsStore::inMemory());
        MTPStorage storage;
        storage.id = sdCard;
        storage.description = QStringLiteral("<i>SD</i> Card");
        storage.capacity = 64'000'000'000;
        storage.freeSpace = 12'000'000'000;
        storages = {storage};
        services.browser = &browser;
        services.preferences = preferences.get();
        services.canAttemptWrite = [this] { return canWrite; };
        services.isDemoMode = [this] { return demo; };
        services.isPreparingPreview = [] { return false; };
        services.reduceMotion = [] { return true; };
        services.storages = [this] { return storages; };
        services.profile = [] { return MTPDeviceProfile(MTPDeviceProfile::dbi); };
        services.open = [this](const MTPObject& opened) { calls.append("open " + opened.name); };
        services.quickLookSelection = [this] { calls.append("quickLook"); };
        services.downloadSelection = [this] { calls.append("download"); };
        services.renameSelection = [this] { calls.append("rename"); };
        services.deleteSelection = [this] { calls.append("delete"); };
        services.chooseFilesToUpload = [this] { calls.append("upload"); };
        services.selectAllVisible = [this] { calls.append("selectAll"); };
        services.thumbnailImage = [this](MTPObject asked) -> QCoro::Task<std::optional<LoadedAppImage>> {
            thumbnailRequests.append(asked.id);
            co_return std::nullopt;
        };
    }

    void TearDown() override { setInterfaceSettingsStore(nullptr); }

    void show(QList<MTPObject> objects, BrowserLoadPhase phase = BrowserLoadPhase::idle(),
              QList<RemotePathComponent> path = {}) {
        browser.publishState(BrowserState{.location = BrowserLocation{sdCard, std::move(path)},
                                          .objects = std::move(objects),
                                          .selection = {},
                                          .phase = phase,
                                          .requestID = browser.takeNextRequestID()});
    }

    BrowserView& screen(QSize size = {900, 620}) {
        if (!view) {
            view = std::make_unique<BrowserView>(services);
            view->resize(size);
            view->show();
            QCoreApplication::processEvents();
        }
        return *view;
    }

    // The view shown with `objects` in the active window, and what takes the file keys in the view
    // mode set: the list's rows or the grid; nothing if the window did not become active.
    QWidget* showWithKeys(QList<MTPObject> objects) {
        show(std::move(objects));
        BrowserView& shown = screen();
        shown.activateWindow();
        if (!QTest::qWaitForWindowActive(&shown, testing::noTimeLimit))
            return nullptr;
        BrowserFileAreaView* area = shown.fileArea();
        if (Setting<QString>(BrowserSettingKeys::viewMode).get() == QLatin1String("grid"))
            return area->grid();
        return area->list()->tree();
    }

    static QList<MTPObject> mixedFolder() {
        return {object(1, "Saves", true, 0, day(1)),
                object(2, "<b>x</b>.jpg", false, 1'500'000, day(2)),
                object(3, "clip.mp4", false, 250'000, day(2)),
                object(4, "notes.txt", false, 12, day(3)),
                object(5, "b.jpg", false, 3000, day(3)),
                object(6, "Album", true, 0, day(1))};
    }

    ScriptedFileService service;
    BrowserViewModel browser{service};
    std::unique_ptr<BrowserPreferences> preferences;
    QList<MTPStorage> storages;
    BrowserViewServices services;
    bool canWrite = true;
    bool demo = false;
    QStringList calls;
    QList<quint32> thumbnailRequests;
    std::unique_ptr<BrowserView> view;
};

inline QList<MTPObject> manyObjects(int folders, int files) {
    QList<MTPObject> objects;
    for (int index = 0; index < folders; ++index)
        objects.append(
            object(quint32(index + 1), QStringLiteral("Folder %1").arg(index, 3, 10, QChar('0')), true));
    for (int index = 0; index < files; ++index)
        objects.append(object(quint32(1000 + index),
                              QStringLiteral("shot %1.jpg").arg(index, 3, 10, QChar('0')), false,
                              1000 + index, day(1 + index % 3)));
    return objects;
}

} // namespace kestrune::testing

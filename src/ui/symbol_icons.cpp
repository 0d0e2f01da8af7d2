/*
 * Translates symbol names into freedesktop icon names through one constant table, loads the icons
 * from the desktop's theme and redraws them in a single colour. A request to tinted goes through
 * icon, which goes through iconName, and the theme set-up runs once, before the first theme
 * lookup. An unknown symbol is no error: it gives an empty name, then a null icon, then a fully
 * transparent pixmap of the size asked for.
 */
#include "ui/symbol_icons.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <utility>

namespace kestrune::SymbolIcons {

namespace {

// Symbolic names first: the fallback theme ships most of its icons only in that form.
constexpr std::pair<const char*, const char*> table[] = {
    {"square.and.arrow.up", "document-send"},
    {"square.and.arrow.down", "document-save"},
    {"folder.badge.plus", "folder-new"},
    {"magnifyingglass", "system-search"},
    {"checkmark.circle", "object-select"},
    {"checkmark.circle.fill", "emblem-ok"},
    {"trash", "user-trash"},
    {"eye", "view-reveal"},
    {"chevron.left", "go-previous"},
    {"chevron.right", "go-next"},
    {"arrow.left", "go-previous"},
    {"arrow.right", "go-next"},
    {"arrow.up", "go-up"},
    {"arrow.down", "go-down"},
    {"arrow.clockwise", "view-refresh"},
    {"sidebar.left", "sidebar-show"},
    {"gearshape", "preferences-system"},
    {"keyboard", "input-keyboard"},
    {"xmark", "window-close"},
    {"xmark.circle", "process-stop"},
    {"folder", "folder"},
    {"doc", "text-x-generic"},
    {"folder.fill", "folder"},
    {"doc.fill", "text-x-generic"},
    {"doc.zipper", "package-x-generic"},
    {"photo.fill", "image-x-generic"},
    {"film.fill", "video-x-generic"},
    {"slider.horizontal.3", "preferences-other"},
    {"line.3.horizontal.decrease.circle", "view-sort-descending"},
    {"arrow.down.doc.fill", "document-save"},
    {"photo", "image-x-generic"},
    {"film", "video-x-generic"},
    {"externaldrive", "drive-harddisk"},
    {"sdcard", "media-flash"},
    {"cable.connector", "media-removable"},
    {"gamecontroller", "applications-games"},
    {"star", "non-starred"},
    {"star.fill", "starred"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"info.circle", "dialog-information"},
    {"wifi", "network-wireless"},
    {"arrow.up.arrow.down", "network-transmit-receive"},
    {"arrow.triangle.2.circlepath", "emblem-synchronizing"},
    {"doc.on.doc", "edit-copy"},
    // The About and Agent Access settings pages.
    {"doc.text.magnifyingglass", "edit-find"},
    {"gear.badge", "emblem-system"},
    {"arrow.clockwise.circle.fill", "view-refresh"},
    {"arrow.down.circle.fill", "folder-download"},
    {"arrow.down.app", "software-update-available"},
    {"plus", "list-add"},
    {"square.grid.2x2", "view-grid"},
    {"list.bullet", "view-list"},
    {"desktopcomputer", "computer"},
    {"stethoscope", "document-properties"},
    // Transfer panel, warning cards and storage tiles.
    {"arrow.up.arrow.down.circle.fill", "network-transmit-receive"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"checkmark.shield.fill", "security-high"},
    {"clock", "appointment-soon"},
    {"tray", "mail-unread"},
    {"gearshape.2.fill", "emblem-system"},
    {"xmark.circle.fill", "process-stop"},
    {"hourglass.circle.fill", "content-loading"},
    {"forward.circle.fill", "media-skip-forward"},
    {"bolt.slash.circle", "network-offline"},
    {"bolt.horizontal.circle.fill", "dialog-warning"},
    {"bolt.horizontal.circle", "network-offline"},
    {"square.grid.2x2.fill", "view-app-grid"},
    {"shippingbox.fill", "package-x-generic"},
    // Package kinds and the install sheet's explanation.
    {"arrow.triangle.2.circlepath.circle.fill", "software-update-available"},
    {"puzzlepiece.extension.fill", "application-x-addon"},
    // Not dialog-question: the fallback theme draws it as a diamond with a question mark, which
    // reads as the replacement character of a broken text.
    {"questionmark.app.fill", "help-faq"},
    {"info.circle.fill", "dialog-information"},
    {"photo.on.rectangle.angled", "image-x-generic"},
    {"archivebox.fill", "document-save"},
    {"memorychip.fill", "drive-harddisk-solidstate"},
    {"externaldrive.fill", "drive-harddisk"},
    {"lock.fill", "changes-prevent"},
    // Main window: toolbar, sidebar, connection screen and diagnostics.
    {"ellipsis", "view-more-horizontal"},
    {"ellipsis.circle", "view-more"},
    {"ellipsis.circle.fill", "content-loading"},
    {"circle", "media-record"},
    {"externaldrive.connected.to.line.below", "drive-removable-media"},
    {"eject", "media-eject"},
    {"chevron.up", "go-up"},
    {"clock.fill", "appointment-soon"},
    {"stop.circle", "media-playback-stop"},
    {"wifi.circle", "network-wireless"},
    {"checkmark", "object-select"},
    // Capture import preview and backup inspector.
    {"sparkles", "starred"},
    {"arrow.triangle.branch", "media-playlist-shuffle"},
    {"questionmark.circle", "help-faq"},
    {"checkmark.seal.fill", "emblem-ok"},
    {"character.book.closed.fill", "accessories-dictionary"},
    {"book.closed.fill", "help-contents"},
    // Game library: artwork placeholder and the facts of a game.
    {"gamecontroller.fill", "input-gaming"},
    {"play.fill", "media-playback-start"},
    {"calendar", "x-office-calendar"},
    // Settings window: its pages, the theme choices and the feedback mail.
    {"paintbrush", "applications-graphics"},
    {"envelope", "mail-unread"},
    {"circle.lefthalf.filled", "video-display"},
    {"sun.max", "weather-clear"},
    {"moon", "weather-clear-night"},
    {"arrow.up.forward.app", "mail-send"},
    // Game actions.
    {"character.book.closed", "accessories-dictionary"},
    // Translations hub and guide links.
    {"text.book.closed.fill", "accessories-dictionary"},
    {"testtube.2", "applications-science"},
    {"photo.badge.exclamationmark", "image-missing"},
    {"externaldrive.badge.timemachine", "document-open-recent"},
    {"gauge", "power-profile-performance"},
    {"arrow.up.right", "go-next"},
};

// Changes QIcon's process-wide theme settings. The static local makes the lambda run on the first
// call only, so search paths or theme names that change later are not looked at again here.
void ensureFallbackTheme() {
    static const bool done = [] {
        // Platforms without a desktop theme (offscreen, bare X sessions) search only the
        // resources; add the XDG data folders so installed themes are found.
        QStringList paths = QIcon::themeSearchPaths();
        // An unset and an empty variable are treated alike, and both take the two standard
        // folders.
        QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
        if (dataDirs.isEmpty())
            dataDirs = QStringLiteral("/usr/local/share:/usr/share");
        for (const QString& folder : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            // For example, /usr/share adds /usr/share/icons. Folders are appended, so the paths Qt
            // already had are searched first, and one already listed is not added twice.
            const QString icons = folder + QStringLiteral("/icons");
            if (!paths.contains(icons))
                paths.append(icons);
        }
        QIcon::setThemeSearchPaths(paths);
        // hicolor counts as no choice, since it is the base theme that others fall back to and
        // need not hold these icons. Any other fallback already set is kept.
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        // The same test for the main theme: a theme the desktop has chosen stays in use, and
        // Adwaita takes its place only when there is none or just hicolor.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)done;
}

} // namespace

// Walks the table from the top and returns the first exact, case-sensitive match, so a second
// entry with the same symbol would never be reached. Several symbols may share one icon:
// chevron.left and arrow.left both give go-previous.
QString iconName(const QString& symbol) {
    for (const auto& [name, freedesktop] : table) {
        if (symbol == QLatin1String(name))
            return QString::fromLatin1(freedesktop);
    }
    return {};
}

QIcon icon(const QString& symbol) {
    const QString name = iconName(symbol);
    // An unknown symbol leaves before the theme settings are touched.
    if (name.isEmpty())
        return {};
    ensureFallbackTheme();
    // For trash this asks for user-trash-symbolic, and for user-trash only if that gives a null
    // icon. The result can still be null when no theme has either, so callers have to allow for
    // that.
    QIcon result = QIcon::fromTheme(name + QStringLiteral("-symbolic"));
    if (result.isNull())
        result = QIcon::fromTheme(name);
    return result;
}

// Draws the icon once to learn its shape, then writes a second image that takes only the alpha
// from the first and the colour from the caller. The icon's own colours are lost, so a full-colour
// icon comes out as a silhouette.
QPixmap tinted(const QString& symbol, int size, const QColor& colour, qreal devicePixelRatio) {
    const QIcon source = icon(symbol);
    // The pixmap is allocated in device pixels: size 16 at ratio 2.0 gives 32 by 32 pixels that
    // still lay out as 16 by 16.
    QPixmap result(QSize(size, size) * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    if (source.isNull())
        return result;
    // This format keeps alpha apart from the colour channels (not premultiplied), which is what
    // the plain qRgba values written below need.
    QImage shape(result.size(), QImage::Format_ARGB32);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image itself has no pixel ratio set, so the painter is scaled instead: a 16 by 16
        // rectangle at ratio 2.0 then covers all 32 by 32 pixels.
        painter.scale(devicePixelRatio, devicePixelRatio);
        source.paint(&painter, QRect(0, 0, size, size));
    }
    // Keep the shape, take the colour, at full strength: some symbolic icons (the outlined star)
    // are drawn faded, which would read at well under 3:1 in any colour.
    int strongest = 0;
    // Finds the highest alpha in the drawing, which becomes full strength below.
    for (int y = 0; y < shape.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
        for (int x = 0; x < shape.width(); ++x)
            strongest = std::max(strongest, qAlpha(line[x]));
    }
    // Nothing visible was drawn. Leaving here also keeps the division below from dividing by zero.
    if (strongest == 0)
        return result;
    QImage tinted(shape.size(), QImage::Format_ARGB32);
    for (int y = 0; y < shape.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(tinted.scanLine(y));
        // Scales alpha so that the strongest pixel gets exactly the colour's own alpha and the
        // rest keep their proportion. With strongest 90 and an opaque colour, 90 becomes 255 and
        // 45 becomes 127 (45 * 255 / 90, rounded down). No pixel can exceed the colour's alpha, so
        // a translucent colour stays translucent.
        for (int x = 0; x < shape.width(); ++x)
            to[x] = qRgba(colour.red(), colour.green(), colour.blue(),
                          qAlpha(from[x]) * colour.alpha() / strongest);
    }
    result = QPixmap::fromImage(tinted);
    // The pixmap made from the image replaces the earlier one along with its ratio, so the ratio
    // has to be set again, or the symbol would lay out at its device pixel size.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

// Built from the same table iconName searches, in table order, so a new entry shows up here
// without further work.
QStringList symbols() {
    QStringList names;
    for (const auto& entry : table)
        names.append(QString::fromLatin1(entry.first));
    return names;
}

} // namespace kestrune::SymbolIcons

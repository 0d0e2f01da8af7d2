/*
 * Joins a fixed table of guide texts, symbols and page paths to a wiki address and returns the
 * result as guides. The build's own wiki is joined once and kept, while any other base gives a new
 * list on each call.
 */
#include "translations/wiki_guides.h"

#include "translations/translation_hub_build_values.h"

#include <QtGlobal>

namespace kestrune {

namespace {

struct GuideRow {
    const char* title;
    const char* summary;
    const char* symbol;
    const char* path;
};

// The order here is the order of the guides. QT_TRID_NOOP only marks a text for translation and
// leaves it unchanged. Each path starts with "/", which the joining below relies on.
const GuideRow rows[] = {
    {QT_TRID_NOOP("UltraNX installation and updates"),
     QT_TRID_NOOP("Clean installation, update methods, and what to preserve on the SD card."),
     "square.and.arrow.down", "/ultra_wiki/installing_update.html"},
    {QT_TRID_NOOP("Backups and emuMMC"),
     QT_TRID_NOOP("SysNAND, keys, emuMMC, and save backup routes before risky changes."),
     "externaldrive.badge.timemachine", "/ultra_wiki/backup_emuMMC.html"},
    {QT_TRID_NOOP("Move to a new SD card"),
     QT_TRID_NOOP("Choose the route for file-based emuMMC, partition emuMMC, or no emuMMC."), "sdcard",
     "/useful_guides/new_sd.html"},
    {QT_TRID_NOOP("Update HOS"),
     QT_TRID_NOOP("Compatibility checks and the recommended firmware update sequence."),
     "arrow.triangle.2.circlepath", "/useful_guides/hos_update.html"},
    {QT_TRID_NOOP("Fix Switch Wi-Fi"),
     QT_TRID_NOOP("Router channels, WPA modes, and the advanced region-change route."), "wifi",
     "/useful_guides/wifi_problem.html"},
    {QT_TRID_NOOP("Performance, FPS, and mods"),
     QT_TRID_NOOP("Ultra OC profiles, FPSLocker, dock mode, modifications, and safe limits."), "gauge",
     "/ultra_wiki/usage.html"},
};

} // namespace

QList<WikiGuide> WikiGuide::below(const QUrl& base) {
    QString origin = base.toString();
    while (origin.endsWith(QLatin1Char('/')))
        origin.chop(1);
    QList<WikiGuide> guides;
    for (const GuideRow& row : rows)
        guides.append({QString::fromUtf8(row.title), QString::fromUtf8(row.summary),
                       QString::fromLatin1(row.symbol), QUrl(origin + QString::fromLatin1(row.path))});
    return guides;
}

const QList<WikiGuide>& WikiGuide::important() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<WikiGuide> guides = below(TranslationHubBuildValues::wikiBaseURL());
    return guides;
}

} // namespace kestrune

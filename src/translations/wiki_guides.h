#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace kestrune {

// One guide page of the community wiki, as a card of the Switch Wiki page shows it. The title and
// summary are English texts that are also their own translation keys.
struct WikiGuide {
    QString titleKey;
    QString summaryKey;
    QString systemImage;
    QUrl url;

    QString id() const { return url.toString(); }

    // The six guides in their fixed order, below the wiki the build configures; made once.
    static const QList<WikiGuide>& important();
    // The same guides below another wiki origin ("https://host", a trailing "/" is dropped).
    static QList<WikiGuide> below(const QUrl& base);

    friend bool operator==(const WikiGuide&, const WikiGuide&) = default;
};

} // namespace kestrune

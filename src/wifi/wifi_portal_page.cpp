#include "wifi/wifi_portal_page.h"

#include "base/transfer_estimate_text.h"
#include "wifi/wifi_http_protocol.h"

#include <QFile>
#include <QStringDecoder>

namespace kestrune::wifi::WiFiPortalPage {

QString defaultTemplatePath() {
    return QStringLiteral(":/wifi/WiFiPortal.html");
}

QString escapeText(const QString& text) {
    QString escaped = text;
    escaped.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"));
    return escaped;
}

QString escapeName(const QString& name) {
    return escapeText(name).replace(u'"', QStringLiteral("&quot;"));
}

QString fileRow(const ListedFile& file, const QLocale& locale) {
    return QStringLiteral("<li><a href=\"file/") + QString::fromLatin1(encodePathName(file.name)) +
           QStringLiteral("\">") + escapeName(QString::fromUtf8(file.name)) + QStringLiteral("</a><small>") +
           TransferEstimateText::byteCount(static_cast<quint64>(file.size), locale) +
           QStringLiteral("</small></li>");
}

QString fileRows(const QList<ListedFile>& files, const QLocale& locale) {
    QString rows;
    for (const ListedFile& file : files)
        rows += fileRow(file, locale);
    return rows;
}

std::optional<QString> render(const QString& rows, const Localize& localize, const QString& templatePath) {
    QFile file(templatePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString page = decoder.decode(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    static const std::pair<const char*, const char*> texts[] = {
        {"{{intro}}", QT_TRID_NOOP("Transfer files on this local network. Keep Kestrune open.")},
        {"{{select}}", QT_TRID_NOOP("Select files to send to this computer")},
        {"{{choose}}", QT_TRID_NOOP("Choose files")},
        {"{{heading}}", QT_TRID_NOOP("Files from this computer")},
    };
    for (const auto& [placeholder, english] : texts)
        page.replace(QLatin1String(placeholder), escapeText(localize(QString::fromUtf8(english))));
    // What the page's script says when the computer does not take a file; they stand in
    // attributes, so quotation marks are escaped too.
    static const std::pair<const char*, const char*> scriptTexts[] = {
        {"{{refusedName}}", QT_TRID_NOOP("This computer cannot save a file under that name.")},
        {"{{refusedSize}}", QT_TRID_NOOP("The file is too large to send.")},
        {"{{refusedSpace}}", QT_TRID_NOOP("This computer does not have enough free space for the file.")},
        {"{{refused}}", QT_TRID_NOOP("This computer could not save the file.")},
        {"{{lost}}", QT_TRID_NOOP("The connection to this computer was lost.")},
    };
    for (const auto& [placeholder, english] : scriptTexts)
        page.replace(QLatin1String(placeholder), escapeName(localize(QString::fromUtf8(english))));
    // The rows go in last, so text inside a file name is never taken for a placeholder.
    const QString shownRows =
        rows.isEmpty() ? QStringLiteral("<li><small>") +
                             escapeText(localize(QString::fromUtf8(QT_TRID_NOOP("No files yet")))) +
                             QStringLiteral("</small></li>")
                       : rows;
    page.replace(QLatin1String("{{rows}}"), shownRows);
    return page;
}

} // namespace kestrune::wifi::WiFiPortalPage

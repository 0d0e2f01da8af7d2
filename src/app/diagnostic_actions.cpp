#include "app/diagnostic_actions.h"

#include "base/kestrune_log.h"
#include "ui/staged_export_reveal.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>

namespace kestrune::DiagnosticActions {

void openLogs(const std::function<bool(const QStringList&)>& reveal) {
    KestruneLog::info(QStringLiteral("logs.open"));
    const QStringList file{KestruneLog::fileURL(QDateTime::currentDateTimeUtc())};
    if (reveal)
        reveal(file);
    else
        revealInFileManager(file);
}

bool copyDiagnostics(const std::function<QString()>& readReport) {
    KestruneLog::info(QStringLiteral("diagnostics.copy"));
    QString report;
    try {
        report = readReport ? readReport() : KestruneLog::diagnosticReport();
    } catch (const std::exception& error) {
        KestruneLog::error(error, QStringLiteral("diagnostics.copy.failed"));
        return false;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(report);
    return clipboard->text() == report;
}

} // namespace kestrune::DiagnosticActions

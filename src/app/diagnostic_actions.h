#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace kestrune {

// The two diagnostic actions of the device diagnostics and the settings. Main thread.
namespace DiagnosticActions {

// Shows this launch's log file in the file manager ("logs.open").
void openLogs(const std::function<bool(const QStringList&)>& reveal = {});
// Puts the redacted report of this launch's log on the clipboard as plain text ("diagnostics.copy").
// False, with the clipboard untouched, when the report cannot be read ("diagnostics.copy.failed").
bool copyDiagnostics(const std::function<QString()>& readReport = {});

} // namespace DiagnosticActions

} // namespace kestrune

#pragma once

#include "base/errors.h"

#include <QString>
#include <exception>

namespace kestrune {

// A run whose item records never reached the journal file: nothing of it was started.
class TransferJournalUnavailable : public KestruneError {
public:
    QString errorDomain() const override { return QStringLiteral("Kestrune.TransferEngine"); }
    long errorCode() const override { return 1; }
    QString englishDescription() const override;
    QString errorDescription() const override;
};

// How the engine and its drivers read a failure they caught as an exception_ptr.

// The error's localised description.
QString describeFailure(const std::exception_ptr& error);
// A stale object handle or path, whatever the session's state.
bool isStaleHandle(const std::exception_ptr& error);
// Trying the same again fails the same way whatever the user does (a refused name, a read-only
// storage): no retry is offered for it. A full storage keeps its retry: space can be freed.
bool failureCertainlyRepeats(const std::exception_ptr& error);
// The failure's error line in the diagnostic log, under this context.
void logFailure(const std::exception_ptr& error, const QString& context);

} // namespace kestrune

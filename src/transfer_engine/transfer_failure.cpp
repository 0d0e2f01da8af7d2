#include "transfer_engine/transfer_failure.h"

#include "base/errors.h"
#include "base/kestrune_log.h"
#include "base/localization.h"
#include "mtp/mtp_protocol_error.h"

#include <stdexcept>

namespace kestrune {

QString TransferJournalUnavailable::englishDescription() const {
    return QStringLiteral("Kestrune could not save the transfer journal. The transfer was not started "
                          "because recovery would be unsafe.");
}

QString TransferJournalUnavailable::errorDescription() const {
    return localized("Kestrune could not save the transfer journal. The transfer was not started "
                     "because recovery would be unsafe.");
}

QString describeFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& typed) {
        return describeError(typed);
    } catch (...) {
        return localized("An unknown error occurred.");
    }
}

bool isStaleHandle(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MTPProtocolError& typed) {
        return typed.isStalePathOrHandle();
    } catch (...) {
        return false;
    }
}

bool failureCertainlyRepeats(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MTPProtocolError& typed) {
        return typed.certainlyRepeats();
    } catch (...) {
        return false;
    }
}

void logFailure(const std::exception_ptr& error, const QString& context) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& typed) {
        KestruneLog::error(typed, context);
    } catch (...) {
        KestruneLog::error(std::runtime_error("unknown error"), context);
    }
}

} // namespace kestrune

/*
 * Builds the errors of the MTP stack and words them twice, in English for code and logs and
 * localised for the user. The static factories store a case with either an English text or two
 * codes; given a template or a LocalizedText they keep that too, so the error can be worded again
 * in the current language. Both descriptions go through describe(), which takes operation names,
 * response names and advice from the local helpers. The with... methods return changed copies. The
 * predicates judge a failure by its case, codes, flag or stored text, not by its localised
 * description.
 */
#include "mtp/mtp_protocol_error.h"

#include "base/failure_reason.h"
#include "base/localization.h"
#include "mtp/mtp_codes.h"

#include <utility>

namespace kestrune {

namespace {

// A placeholder is a percent sign and one digit, so "%10" reads as %1 followed by a 0. One without
// an argument is copied unchanged: "%1 of %2" with only {"3"} gives "3 of %2".
QString fill(const QString& pattern, const QStringList& arguments) {
    // One pass over the pattern, so a value that itself contains "%1" stays as it is.
    QString result;
    result.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'%' && i + 1 < pattern.size() && pattern.at(i + 1).isDigit()) {
            // %1 becomes index 0, while %0 becomes -1, fails the range check and stays in the
            // text.
            const int index = pattern.at(i + 1).digitValue() - 1;
            if (index >= 0 && index < arguments.size()) {
                result += arguments.at(index);
                // Steps onto the digit; the loop's own increment then passes it.
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}

// The same literal serves as the lookup key and as the English wording, so the two descriptions
// cannot drift apart.
QString phrase(const char* english, bool localise) {
    return localise ? localized(english) : QString::fromUtf8(english);
}

// Gives the words that fill "The %1 operation failed". Codes that mtpOperation() does not know,
// and known ones without a phrase, come out as hexadecimal.
QString operationNameIn(quint16 code, bool localise) {
    const auto operation = mtpOperation(code);
    if (!operation)
        return mtpHexCode(code);
    switch (*operation) {
    case MTPOperation::getDeviceInfo:
        return phrase(QT_TRID_NOOP("read device"), localise);
    case MTPOperation::openSession:
        return phrase(QT_TRID_NOOP("open connection"), localise);
    case MTPOperation::getStorageIDs:
    case MTPOperation::getStorageInfo:
        return phrase(QT_TRID_NOOP("read storages"), localise);
    case MTPOperation::getObjectHandles:
    case MTPOperation::getObjectInfo:
    case MTPOperation::getObjectPropList:
        return phrase(QT_TRID_NOOP("read folder"), localise);
    case MTPOperation::getObject:
        return phrase(QT_TRID_NOOP("download"), localise);
    case MTPOperation::getThumb:
        return phrase(QT_TRID_NOOP("read preview"), localise);
    case MTPOperation::deleteObject:
        return phrase(QT_TRID_NOOP("delete"), localise);
    case MTPOperation::sendObjectInfo:
    case MTPOperation::sendObject:
        return phrase(QT_TRID_NOOP("upload"), localise);
    case MTPOperation::setObjectPropValue:
        return phrase(QT_TRID_NOOP("rename"), localise);
    // Listed by name instead of under a default label, so a compiler that checks enum switches can
    // point out an operation added later without a phrase.
    case MTPOperation::closeSession:
    case MTPOperation::getObjectPropValue:
        break;
    }
    return mtpHexCode(code);
}

// The quotation marks belong to the phrases, so a translation can use those of its own language
// and the hexadecimal fallback stays unquoted.
QString responseNameIn(quint16 code, bool localise) {
    const auto response = mtpResponse(code);
    if (!response)
        return mtpHexCode(code);
    switch (*response) {
    case MTPResponse::sessionNotOpen:
        return phrase(QT_TRID_NOOP("“MTP session is closed”"), localise);
    case MTPResponse::operationNotSupported:
        return phrase(QT_TRID_NOOP("“not supported by the device”"), localise);
    case MTPResponse::invalidObjectHandle:
        return phrase(QT_TRID_NOOP("“item no longer exists”"), localise);
    case MTPResponse::storeFull:
        return phrase(QT_TRID_NOOP("“not enough space”"), localise);
    case MTPResponse::storeReadOnly:
        return phrase(QT_TRID_NOOP("“storage is read only”"), localise);
    case MTPResponse::accessDenied:
        return phrase(QT_TRID_NOOP("“access denied”"), localise);
    case MTPResponse::deviceBusy:
        return phrase(QT_TRID_NOOP("“device is busy”"), localise);
    case MTPResponse::invalidParentObject:
        return phrase(QT_TRID_NOOP("“folder is unavailable”"), localise);
    case MTPResponse::invalidParameter:
        return phrase(QT_TRID_NOOP("“invalid parameter”"), localise);
    case MTPResponse::sessionAlreadyOpen:
        return phrase(QT_TRID_NOOP("“MTP session is already open”"), localise);
    case MTPResponse::ok:
    case MTPResponse::generalError:
    case MTPResponse::invalidTransactionID:
    case MTPResponse::invalidStorageID:
        break;
    }
    return mtpHexCode(code);
}

// The operations that hand the device a name: a new item's and a rename's. After one of them
// invalidParameter is taken as a refusal of that name, by adviceIn() and certainlyRepeats() alike,
// so a change here alters both the advice and the verdict on repeating.
bool namesAnItem(quint16 operation) {
    return operation == rawValue(MTPOperation::sendObjectInfo) ||
           operation == rawValue(MTPOperation::setObjectPropValue);
}

// Both steps of an upload. Renames are left out, so a generalError after setObjectPropValue gets
// the general advice at the end of adviceIn().
bool sendsAnItem(quint16 operation) {
    return operation == rawValue(MTPOperation::sendObjectInfo) ||
           operation == rawValue(MTPOperation::sendObject);
}

// What the user can do about a device's answer, said after what failed. The characters are those
// the console's file system refuses in a name (session/name_rules.h holds the rule itself).
QString adviceIn(quint16 code, quint16 operation, bool localise) {
    // Put in as a value after the sentence has been looked up, so translations need not repeat the
    // characters.
    static const QString forbidden = QStringLiteral("\\ : * ? \" < > |");
    const auto response = mtpResponse(code);
    // An unknown code is treated like ok, which leads to the general advice at the bottom.
    switch (response.value_or(MTPResponse::ok)) {
    case MTPResponse::sessionNotOpen:
    case MTPResponse::sessionAlreadyOpen:
        return phrase(QT_TRID_NOOP("Disconnect and reconnect the device, then try again."), localise);
    case MTPResponse::operationNotSupported:
        return phrase(QT_TRID_NOOP("The device does not offer this over MTP."), localise);
    case MTPResponse::invalidObjectHandle:
        return phrase(QT_TRID_NOOP("The item was moved or deleted on the device. Refresh the folder and try "
                                   "again."),
                      localise);
    case MTPResponse::invalidParentObject:
        return phrase(QT_TRID_NOOP("The folder was moved or deleted on the device. Go back to a folder that "
                                   "still exists and try again."),
                      localise);
    case MTPResponse::storeFull:
        return phrase(QT_TRID_NOOP("Free some space on the device, then try again."), localise);
    case MTPResponse::storeReadOnly:
        return phrase(QT_TRID_NOOP("Nothing can be written to this storage. Choose another storage."),
                      localise);
    case MTPResponse::accessDenied:
        return phrase(QT_TRID_NOOP("The device does not allow this change."), localise);
    case MTPResponse::deviceBusy:
        return phrase(QT_TRID_NOOP("Wait until the device has finished what it is doing, then try again."),
                      localise);
    // The meaning depends on the operation: after sendObjectInfo the name is blamed, after
    // getObjectHandles the user is told to refresh.
    case MTPResponse::invalidParameter:
        if (namesAnItem(operation))
            return fill(phrase(QT_TRID_NOOP("The device refused the name. Use a shorter name without the "
                                            "characters %1, then try again."),
                               localise),
                        {forbidden});
        return phrase(QT_TRID_NOOP("Refresh the folder and try again."), localise);
    case MTPResponse::generalError:
        if (sendsAnItem(operation))
            return fill(phrase(QT_TRID_NOOP("The device gave no reason; a name that is too long or that uses "
                                            "the characters %1 often causes this. Use a shorter, simpler "
                                            "name, then try again."),
                               localise),
                        {forbidden});
        break;
    case MTPResponse::ok:
    case MTPResponse::invalidTransactionID:
    case MTPResponse::invalidStorageID:
        break;
    }
    return phrase(QT_TRID_NOOP("Try again; if it keeps failing, disconnect and reconnect the device."),
                  localise);
}

} // namespace

// Only the digits are upper-cased, not the prefix: 0x2F gives "0x002F".
QString mtpHexCode(quint16 code) {
    return QStringLiteral("0x") + QString::number(code, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

MTPProtocolError::MTPProtocolError(Case errorCase, QString text, quint16 first, quint16 second)
    : case_(errorCase)
    , text_(std::move(text))
    , first_(first)
    , second_(second) {}

MTPProtocolError MTPProtocolError::malformedData(const QString& text) {
    return {Case::malformedData, text};
}

// The filled English text serves comparison and tests. Template and values are kept apart beside
// it, because a text with its values already in place would no longer match a lookup key.
MTPProtocolError MTPProtocolError::malformedData(const QString& englishTemplate,
                                                 const QStringList& arguments) {
    MTPProtocolError error{Case::malformedData, fill(englishTemplate, arguments)};
    error.template_ = englishTemplate;
    error.arguments_ = arguments;
    return error;
}

MTPProtocolError MTPProtocolError::unexpectedContainer(quint16 expected, quint16 actual) {
    return {Case::unexpectedContainer, QString(), expected, actual};
}

MTPProtocolError MTPProtocolError::response(quint16 code, quint16 operation) {
    return {Case::response, QString(), code, operation};
}

// The literal is copied into a QString, so unlike the sentence given to withReason() it need not
// outlive the call.
MTPProtocolError MTPProtocolError::unsupported(const char* english, const QStringList& values) {
    const QString text = QString::fromUtf8(english);
    MTPProtocolError error{Case::unsupported, fill(text, values)};
    error.template_ = text;
    error.arguments_ = values;
    return error;
}

// The English form is taken once, now, while written_ is asked again at each localised
// description.
MTPProtocolError MTPProtocolError::unsupported(const LocalizedText& text) {
    MTPProtocolError error{Case::unsupported, text.english()};
    error.written_ = text;
    return error;
}

MTPProtocolError MTPProtocolError::unsupported(const QString& text) {
    return {Case::unsupported, text};
}

// The refusal is marked by the flag, not by a case of its own: errorCase() still gives unsupported
// and the text is described in the same way, but certainlyRepeats() becomes true.
MTPProtocolError MTPProtocolError::refusedName(const char* english, const QStringList& values) {
    MTPProtocolError error = unsupported(english, values);
    error.refusesName_ = true;
    return error;
}

MTPProtocolError MTPProtocolError::refusedName(const LocalizedText& text) {
    MTPProtocolError error = unsupported(text);
    error.refusesName_ = true;
    return error;
}

MTPProtocolError MTPProtocolError::refusedName(const QString& text) {
    MTPProtocolError error{Case::unsupported, text};
    error.refusesName_ = true;
    return error;
}

MTPProtocolError MTPProtocolError::interfaceBusy(const QString& text) {
    return {Case::interfaceBusy, text};
}

MTPProtocolError MTPProtocolError::interfaceReleaseFailed(const QString& text) {
    return {Case::interfaceReleaseFailed, text};
}

MTPProtocolError MTPProtocolError::transport(const QString& text) {
    return {Case::transport, text};
}

MTPProtocolError MTPProtocolError::transport(const QString& englishTemplate, const QStringList& arguments) {
    MTPProtocolError error{Case::transport, fill(englishTemplate, arguments)};
    error.template_ = englishTemplate;
    error.arguments_ = arguments;
    return error;
}

MTPProtocolError MTPProtocolError::transport(const LocalizedText& text) {
    MTPProtocolError error{Case::transport, text.english()};
    error.written_ = text;
    return error;
}

MTPProtocolError MTPProtocolError::disconnected() {
    return {Case::disconnected, QString()};
}

MTPProtocolError MTPProtocolError::cancelled() {
    return {Case::cancelled, QString()};
}

// Works on a copy, so it can be chained onto a factory call and the original error stays
// unchanged.
MTPProtocolError MTPProtocolError::withPlatformStatus(int status) const {
    MTPProtocolError error = *this;
    error.platformStatus_ = status;
    return error;
}

// The pointer itself is stored, not the characters, so sentence must live as long as the error and
// its copies, as a string literal does. Null stands for a reason known only by the platform's own
// text.
MTPProtocolError MTPProtocolError::withReason(const char* sentence, const QString& platformText) const {
    MTPProtocolError error = *this;
    error.reason_ = Reason{sentence, platformText};
    return error;
}

// A device's answer is judged by its code; the three cases that carry free text have no such code
// and are matched by phrase.
bool MTPProtocolError::isStalePathOrHandle() const {
    switch (case_) {
    case Case::response:
        return first_ == rawValue(MTPResponse::invalidObjectHandle) ||
               first_ == rawValue(MTPResponse::invalidParentObject);
    case Case::malformedData:
    case Case::unsupported:
    case Case::transport: {
        // Peers and lower layers word these in English; the test runs on the untranslated text.
        const QString lower = text_.toLower();
        // Lower-casing makes the match ignore case, and other words may surround the phrase:
        // "Invalid object handle 0x1F" counts as stale. Rewording such a message elsewhere can
        // therefore change this result.
        return lower.contains(QLatin1String("path does not exist")) ||
               lower.contains(QLatin1String("invalid object handle")) ||
               lower.contains(QLatin1String("invalid parent object"));
    }
    default:
        return false;
    }
}

bool MTPProtocolError::certainlyRepeats() const {
    // Tested before the case, because a refused name has the unsupported case and would otherwise
    // leave with false at the next check.
    if (refusesName_)
        return true;
    if (case_ != Case::response)
        return false;
    // A read-only storage stays so for the same destination: its advice is another storage, which is
    // a new upload rather than this one again.
    if (first_ == rawValue(MTPResponse::storeReadOnly))
        return true;
    // For a response second_ holds the operation: invalidParameter repeats after a rename, but not
    // after listing a folder.
    return first_ == rawValue(MTPResponse::invalidParameter) && namesAnItem(second_);
}

QString MTPProtocolError::errorDomain() const {
    return QStringLiteral("Kestrune.MTPProtocolError");
}

// The code is the enumerator's position, from 0 for malformedData to 8 for cancelled, so inserting
// or reordering cases changes the codes reported.
long MTPProtocolError::errorCode() const {
    return static_cast<long>(case_);
}

QString MTPProtocolError::englishDescription() const {
    return describe(false);
}

QString MTPProtocolError::errorDescription() const {
    return describe(true);
}

QString MTPProtocolError::operationName(quint16 code) {
    return operationNameIn(code, true);
}

QString MTPProtocolError::responseName(quint16 code) {
    return responseNameIn(code, true);
}

// Words the error in either form. A platform reason is used only in the localised form and only
// for interfaceReleaseFailed and transport; otherwise the switch below decides.
QString MTPProtocolError::describe(bool localise) const {
    if (localise && reason_) {
        const QString reason = reasonSentence(reason_->sentence, reason_->platformText);
        // The qualified name is needed: inside the class, plain withReason would find the member
        // and hide the free function.
        if (case_ == Case::interfaceReleaseFailed)
            return kestrune::withReason(localized("Kestrune could not take control of the USB interface."),
                                        reason);
        if (case_ == Case::transport)
            return reason_->sentence ? reason
                                     : kestrune::withReason(localized("A USB error occurred."), reason);
    }
    // Picks the text to show in order of preference: the LocalizedText, then the template, then
    // text_ itself as lookup key. The factories set at most one of the first two.
    const auto detail = [&] {
        if (!localise)
            return text_;
        if (!written_.isEmpty())
            return written_.toString();
        // Looked up first and filled afterwards, since the key is the template with its
        // placeholders still in it.
        if (!template_.isEmpty())
            return fill(localized(template_), arguments_);
        return localized(text_);
    };
    switch (case_) {
    case Case::malformedData:
        return fill(phrase(QT_TRID_NOOP("The device returned malformed MTP data: %1"), localise), {detail()});
    case Case::unexpectedContainer:
        // The stored order is expected, then actual, but the sentence names the container that
        // arrived first, hence the swap.
        return fill(phrase(QT_TRID_NOOP("Unexpected MTP container %1 instead of %2"), localise),
                    {mtpHexCode(second_), mtpHexCode(first_)});
    case Case::response:
        // A storeFull answer to sendObject reads in English: The upload operation failed with “not
        // enough space”. Free some space on the device, then try again.
        return fill(phrase(QT_TRID_NOOP("The %1 operation failed with %2."), localise),
                    {operationNameIn(second_, localise), responseNameIn(first_, localise)}) +
               QLatin1Char(' ') + adviceIn(first_, second_, localise);
    case Case::unsupported:
        return detail();
    case Case::interfaceBusy:
        return fill(phrase(QT_TRID_NOOP("The USB interface is busy: %1"), localise), {detail()});
    case Case::interfaceReleaseFailed:
        return fill(
            phrase(QT_TRID_NOOP("Kestrune could not take control of the USB interface: %1"), localise),
            {detail()});
    case Case::transport:
        return fill(phrase(QT_TRID_NOOP("USB error: %1"), localise), {detail()});
    case Case::disconnected:
        return phrase(QT_TRID_NOOP("The device disconnected. Reconnect the cable and start MTP again."),
                      localise);
    case Case::cancelled:
        return phrase(QT_TRID_NOOP("Transfer cancelled."), localise);
    }
    // Each enumerator returns above, so this is reached only for a value outside the enumeration.
    return text_;
}

// The type behind an exception_ptr can be found only by rethrowing it. Null is ruled out first,
// because rethrow_exception requires a pointer that holds an exception.
bool isCancellation(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const MTPProtocolError& protocolError) {
        // Other cases, disconnected among them, count as real failures even if they ended a
        // transfer.
        return protocolError.errorCase() == MTPProtocolError::Case::cancelled;
    } catch (...) {
        return false;
    }
}

} // namespace kestrune

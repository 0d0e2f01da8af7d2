#pragma once

#include "base/errors.h"
#include "base/localized_text.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

namespace kestrune {

// The one error of the MTP stack: a case plus its values. Texts are kept in English, so code can
// test them in any interface language; errorDescription() gives the localised form.
class MTPProtocolError : public KestruneError {
public:
    enum class Case {
        malformedData,
        unexpectedContainer,
        response,
        unsupported,
        interfaceBusy,
        interfaceReleaseFailed,
        transport,
        disconnected,
        cancelled,
    };

    // A short lower-case English phrase naming what was wrong ("missing UInt32").
    static MTPProtocolError malformedData(const QString& text);
    // The same with values: englishTemplate uses %1, %2, ...; the template is localised before the
    // values are put in.
    static MTPProtocolError malformedData(const QString& englishTemplate, const QStringList& arguments);
    // expected and actual are container types.
    static MTPProtocolError unexpectedContainer(quint16 expected, quint16 actual);
    // code is the device's response code, operation the operation code of the transaction.
    static MTPProtocolError response(quint16 code, quint16 operation);
    // A text shown to the user as it stands: `english`, marked with QT_TRID_NOOP, looked up whenever
    // the error is described, so that it reads in the interface language of that moment (a failure
    // shown long after it happened, kept in every language by ReasonText, included); `values` fill
    // %1, %2, ... as they stand (names, paths).
    static MTPProtocolError unsupported(const char* english, const QStringList& values = {});
    // The same for a text put together of several looked up.
    static MTPProtocolError unsupported(const LocalizedText& text);
    // A text looked up when the error is described: an English text marked with QT_TRID_NOOP reads
    // as the key above does; one already written in a language stays in that language.
    static MTPProtocolError unsupported(const QString& text);
    // An unsupported case for a name the device's file system would refuse, checked before anything
    // was sent: trying again with the same name fails the same way. Texts as unsupported takes them.
    static MTPProtocolError refusedName(const char* english, const QStringList& values = {});
    static MTPProtocolError refusedName(const LocalizedText& text);
    static MTPProtocolError refusedName(const QString& text);
    static MTPProtocolError interfaceBusy(const QString& text);
    static MTPProtocolError interfaceReleaseFailed(const QString& text);
    static MTPProtocolError transport(const QString& text);
    // With values, localised like malformedData's template.
    static MTPProtocolError transport(const QString& englishTemplate, const QStringList& arguments);
    // With a text written whenever the error is described (another error's description, say).
    static MTPProtocolError transport(const LocalizedText& text);
    static MTPProtocolError disconnected();
    static MTPProtocolError cancelled();

    // The same error carrying the platform's status code behind it (libusb's for the USB transport),
    // so callers can tell failures apart by code rather than by text.
    MTPProtocolError withPlatformStatus(int status) const;
    std::optional<int> platformStatus() const { return platformStatus_; }
    // The same error told to the user with the platform's reason as a sentence of its own (see
    // reasonSentence): `sentence`, an English text marked with QT_TRID_NOOP, or without one the
    // platform's own text as "System message: …". A transport error then reads as that sentence
    // alone (unknown reasons after "A USB error occurred."), a failed interface release as its own
    // sentence followed by it. The English description keeps the error's text for the log.
    MTPProtocolError withReason(const char* sentence, const QString& platformText) const;

    Case errorCase() const { return case_; }
    // The English text of malformedData, unsupported (and refusedName), interfaceBusy, interfaceReleaseFailed
    // and transport; empty for the other cases.
    const QString& text() const { return text_; }
    // unexpectedContainer: container types; response: response and operation codes. Zero otherwise.
    quint16 expected() const { return first_; }
    quint16 actual() const { return second_; }
    quint16 code() const { return first_; }
    quint16 operation() const { return second_; }

    // True when the failure means that a remembered object handle or path is no longer valid.
    bool isStalePathOrHandle() const;
    // True when trying the same again fails the same way whatever the user does: a refused name
    // (checked here or refused by the device), a read-only storage; not a full one (free space).
    bool certainlyRepeats() const;

    QString errorDomain() const override;
    long errorCode() const override;
    QString englishDescription() const override;
    QString errorDescription() const override;

    // "0x%04X" for unnamed codes; the names are localised.
    static QString operationName(quint16 code);
    static QString responseName(quint16 code);

    friend bool operator==(const MTPProtocolError& a, const MTPProtocolError& b) {
        return a.case_ == b.case_ && a.text_ == b.text_ && a.first_ == b.first_ && a.second_ == b.second_ &&
               a.platformStatus_ == b.platformStatus_ && a.refusesName_ == b.refusesName_ &&
               a.reason_ == b.reason_;
    }

private:
    MTPProtocolError(Case errorCase, QString text, quint16 first = 0, quint16 second = 0);
    QString describe(bool localise) const;

    Case case_;
    QString text_;
    quint16 first_ = 0;
    quint16 second_ = 0;
    // Set when text_ was made from a template: lets the description localise the template.
    QString template_;
    QStringList arguments_;
    // Set when the text is written at every description; text_ is then its English form.
    LocalizedText written_;
    std::optional<int> platformStatus_;
    bool refusesName_ = false;
    struct Reason {
        const char* sentence = nullptr;
        QString platformText;
        friend bool operator==(const Reason& a, const Reason& b) {
            return QByteArrayView(a.sentence) == QByteArrayView(b.sentence) &&
                   a.platformText == b.platformText;
        }
    };
    std::optional<Reason> reason_;
};

// "0x%04X": four upper-case hexadecimal digits, not localised.
QString mtpHexCode(quint16 code);

// A stop the caller asked for: CancellationError, or the MTP stack's own cancelled case (a
// transaction ended because its stop token fired).
bool isCancellation(const std::exception_ptr& error);

} // namespace kestrune

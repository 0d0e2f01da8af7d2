#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <stop_token>

namespace kestrune {

// The common ground of every typed error: a domain and code for the diagnostic log, the English
// text (stable in every interface language, so code may test it) and the text for the user.
class KestruneError : public std::exception {
public:
    virtual QString errorDomain() const = 0;
    virtual long errorCode() const = 0;
    virtual QString englishDescription() const = 0;
    // In the current interface language. Errors whose text has values override this to look up
    // the template before the values are put in.
    virtual QString errorDescription() const;
    const char* what() const noexcept override;

private:
    mutable QByteArray what_;
};

// A cancelled task or call. Thrown by checkCancellation and by waits that a stop token ended.
class CancellationError : public KestruneError {
public:
    QString errorDomain() const override { return QStringLiteral("CancellationError"); }
    long errorCode() const override { return 0; }
    QString englishDescription() const override { return QStringLiteral("The operation was cancelled."); }
};

inline void checkCancellation(const std::stop_token& token) {
    if (token.stop_requested())
        throw CancellationError{};
}

// The user text of any exception: typed errors describe themselves, others give what().
QString describeError(const std::exception& error);

} // namespace kestrune

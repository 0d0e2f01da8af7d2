#pragma once

#include <QString>
#include <QUuid>
#include <exception>

namespace kestrune {

// A connection problem as the user sees it. Made from the error of a failed attempt or of a
// failed discovery round; every issue made gets a fresh id, so two issues of one error differ.
struct ConnectionIssue {
    QUuid id;
    QString title;
    QString message;
    // Only when another holder of the USB interface stopped the attempt: a retry that asks for
    // the interface (detaching a kernel driver) may then help.
    bool canRequestInterfaceRelease = false;

    // Texts in the current interface language.
    static ConnectionIssue from(const std::exception& error);
    static ConnectionIssue from(const std::exception_ptr& error);

    // Same title, message and flag: what the user would see is unchanged, whatever the ids.
    bool presentsSameAs(const ConnectionIssue& other) const;

    friend bool operator==(const ConnectionIssue&, const ConnectionIssue&) = default;
};

} // namespace kestrune

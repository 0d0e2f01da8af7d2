#pragma once

#include "connection/browser_location.h"
#include "mtp/mtp_object.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace kestrune {

// Names one navigation of the browser; a newer navigation always has a larger value.
struct NavigationRequestID {
    quint64 rawValue = 0;
    friend bool operator==(const NavigationRequestID&, const NavigationRequestID&) = default;
};

class BrowserLoadPhase {
public:
    enum class Kind { failed, idle, loading };

    constexpr BrowserLoadPhase() = default;
    // The text is shown to the user as it stands.
    static BrowserLoadPhase failed(QString text) { return {Kind::failed, std::move(text)}; }
    static BrowserLoadPhase idle() { return {Kind::idle, {}}; }
    static BrowserLoadPhase loading() { return {Kind::loading, {}}; }

    Kind kind() const { return kind_; }
    const QString& failureText() const { return failureText_; }

    friend bool operator==(const BrowserLoadPhase&, const BrowserLoadPhase&) = default;

private:
    BrowserLoadPhase(Kind kind, QString text)
        : kind_(kind)
        , failureText_(std::move(text)) {}

    Kind kind_ = Kind::idle;
    QString failureText_;
};

// The browser's published picture: which folder, why it was opened, what it holds, what is
// selected, how loading stands, and which navigation produced it.
struct BrowserState {
    // Why a navigation started.
    enum class Origin {
        initialRecovery,
        storage,
        folder,
        back,
        breadcrumb,
        refresh,
        favorite,
        liveSearch,
        cachedSearch
    };

    // None before the first navigation and after invalidation.
    std::optional<BrowserLocation> location;
    Origin origin = Origin::initialRecovery;
    // In the order of the listing; the presentation rules sort and filter.
    QList<MTPObject> objects;
    QSet<quint32> selection;
    BrowserLoadPhase phase;
    NavigationRequestID requestID;

    static BrowserState empty() { return {}; }

    friend bool operator==(const BrowserState&, const BrowserState&) = default;
};

} // namespace kestrune

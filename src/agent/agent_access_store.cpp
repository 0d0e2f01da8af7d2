/*
 * Keeps the rules for what agents may do and answers whether a request is allowed. Settings are
 * read once, in the constructor, into plain members that set() changes; a copy of them, gate_,
 * sits behind a lock, and the permission checks read only that copy through snapshot(). A change
 * goes first to the members, then to gate_, then to the settings. Paths are compared as text after
 * standardisation, without looking at the file system.
 */
#include "agent/agent_access_store.h"

#include <QDir>
#include <algorithm>

namespace kestrune {

namespace {

// A stored list: JSON array text of strings, or a native list of strings; anything else is no list.
std::optional<QStringList> readList(const SettingsStore& defaults, const char* key) {
    // Both string and native forms are accepted, though set() writes only JSON text. The list is
    // taken whole or not at all: one element that is not a string, as in ["/a", 1], gives no list
    // rather than a shortened one.
    const QVariant stored = defaults.value(QString::fromLatin1(key));
    if (stored.typeId() == QMetaType::QString) {
        try {
            const Json value = json::parse(stored.toString().toUtf8());
            if (!value.is_array())
                return std::nullopt;
            QStringList list;
            for (const Json& element : value) {
                if (!element.is_string())
                    return std::nullopt;
                list.append(QString::fromStdString(element.get<std::string>()));
            }
            return list;
        } catch (const std::exception&) {
            // Malformed JSON makes the parser throw; it counts as having no list, so a damaged
            // setting does not stop the store from being built.
            return std::nullopt;
        }
    }
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList();
    if (stored.typeId() == QMetaType::QVariantList) {
        QStringList list;
        for (const QVariant& element : stored.toList()) {
            if (element.typeId() != QMetaType::QString)
                return std::nullopt;
            list.append(element.toString());
        }
        return list;
    }
    return std::nullopt;
}

// Writes the form that the first branch of readList takes back, so a list survives saving and
// loading.
QString listText(const QStringList& list) {
    Json array = Json::array();
    for (const QString& text : list)
        array.push_back(text.toStdString());
    return QString::fromUtf8(json::serialize(array));
}

// A QSet has no stable iteration order. Sorting makes the same set give the same stored text and
// the same summary each time.
QStringList sorted(const QSet<QString>& set) {
    QStringList list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end());
    return list;
}

// Lexical standardisation: absolute, "." and repeated "/" removed, ".." resolved, no trailing "/".
QString standardized(const QString& path) {
    // The leading "/" is added before cleaning so that a root stored without one is still compared
    // as absolute: "switch/./a/" becomes "/switch/a".
    QString clean = QDir::cleanPath(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
    // cleanPath keeps a leading ".." of a relative path; above the root there is only the root.
    while (clean.startsWith(QLatin1String("/..")) && (clean.size() == 3 || clean.at(3) == u'/'))
        clean = clean.size() == 3 ? QStringLiteral("/") : clean.mid(3);
    return clean;
}

} // namespace

// Tells whether a path is one of the roots or lies below one. Both sides are standardised first,
// so "/switch/../a" counts as "/a" and does not pass for "/switch". With no roots the answer is
// false.
bool agentPathIsContained(const QString& path, const QStringList& roots) {
    // A relative candidate would be read as absolute by the standardisation: "switch/a" is not
    // inside "/switch".
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    const QString candidate = standardized(path);
    for (const QString& root : roots) {
        // An empty root would standardise to "/" and grant everything.
        if (root.isEmpty())
            continue;
        const QString standardRoot = standardized(root);
        if (candidate == standardRoot)
            return true;
        // The closing "/" makes the match stop at a whole name: "/switch" becomes "/switch/",
        // which takes in "/switch/a" but not "/switch2". The root "/" already ends in one, and a
        // second would match nothing.
        const QString prefix =
            standardRoot.endsWith(QLatin1Char('/')) ? standardRoot : standardRoot + QLatin1Char('/');
        if (candidate.startsWith(prefix))
            return true;
    }
    return false;
}

QSet<QString> AgentAccessStore::defaultActions() {
    QSet<QString> actions;
    for (const AgentBridgeMethod method : allCases<AgentBridgeMethod>())
        actions.insert(rawValue(method));
    return actions;
}

AgentAccessStore::AgentAccessStore(std::shared_ptr<SettingsStore> defaults, QObject* parent)
    : QObject(parent)
    , defaults_(std::move(defaults)) {
    enabled_ = Setting<bool>(AgentSettingKeys::enabled, defaults_).get();
    sourceRoots_ = readList(*defaults_, AgentSettingKeys::sourceRoots).value_or(QStringList());
    destinationRoots_ = readList(*defaults_, AgentSettingKeys::destinationRoots).value_or(QStringList());
    // An empty stored list differs from having none: "[]" leaves no method allowed, while without
    // a list the defaults allow them all. For the two root lists above both cases mean no roots.
    if (const auto actions = readList(*defaults_, AgentSettingKeys::actions))
        actions_ = QSet<QString>(actions->cbegin(), actions->cend());
    else
        actions_ = defaultActions();
    unattendedTransfers_ = Setting<bool>(AgentSettingKeys::unattendedTransfers, defaults_).get();
    unattendedReplacements_ = Setting<bool>(AgentSettingKeys::unattendedReplacements, defaults_).get();
    // No lock is needed yet, since no other thread can know the object while it is being built.
    gate_ = Snapshot{enabled_, sourceRoots_,         destinationRoots_,
                     actions_, unattendedTransfers_, unattendedReplacements_};
}

// Changes the rules that are given and leaves the others as they are; an empty optional means
// "keep", while an empty list replaces the old one. The new rules are in force for checks before
// they are written to the settings.
void AgentAccessStore::set(std::optional<bool> enabled, std::optional<QStringList> sourceRoots,
                           std::optional<QStringList> destinationRoots, std::optional<QSet<QString>> actions,
                           std::optional<bool> unattendedTransfers,
                           std::optional<bool> unattendedReplacements) {
    const auto assign = [this](auto& property, auto& value) {
        if (!value)
            return;
        // Sent before the value changes, so a listener still reads the old one. It is sent once
        // for each rule given, even when the new value equals the old.
        emit rulesWillChange();
        property = std::move(*value);
    };
    assign(enabled_, enabled);
    assign(sourceRoots_, sourceRoots);
    assign(destinationRoots_, destinationRoots);
    assign(actions_, actions);
    assign(unattendedTransfers_, unattendedTransfers);
    assign(unattendedReplacements_, unattendedReplacements);
    // Copied before the lock is taken, so the lock covers just the move. A reader gets either the
    // whole old set of rules or the whole new one, never a mixture.
    Snapshot next{enabled_, sourceRoots_,         destinationRoots_,
                  actions_, unattendedTransfers_, unattendedReplacements_};
    {
        const std::lock_guard guard(gateLock_);
        gate_ = std::move(next);
    }
    // All six rules are written, changed or not.
    defaults_->setValue(QString::fromLatin1(AgentSettingKeys::enabled.name), enabled_);
    defaults_->setValue(QString::fromLatin1(AgentSettingKeys::sourceRoots), listText(sourceRoots_));
    defaults_->setValue(QString::fromLatin1(AgentSettingKeys::destinationRoots), listText(destinationRoots_));
    defaults_->setValue(QString::fromLatin1(AgentSettingKeys::actions), listText(sorted(actions_)));
    defaults_->setValue(QString::fromLatin1(AgentSettingKeys::unattendedTransfers.name),
                        unattendedTransfers_);
    defaults_->setValue(QString::fromLatin1(AgentSettingKeys::unattendedReplacements.name),
                        unattendedReplacements_);
}

AgentAccessStore::Snapshot AgentAccessStore::snapshot() const {
    const std::lock_guard guard(gateLock_);
    // Returned as a copy made under the lock, so callers can work on it after the lock is
    // released.
    return gate_;
}

bool AgentAccessStore::permits(AgentBridgeMethod method, const std::optional<QString>& source,
                               const std::optional<QString>& destination) const {
    // One snapshot serves the whole decision; reading the rules again between the tests could mix
    // two versions.
    const Snapshot rules = snapshot();
    if (!rules.enabled || !rules.actions.contains(rawValue(method)))
        return false;
    // A path the request does not have is not tested. One that is present must lie in its own
    // list: source and destination roots are not interchangeable.
    if (source && !agentPathIsContained(*source, rules.sourceRoots))
        return false;
    if (destination && !agentPathIsContained(*destination, rules.destinationRoots))
        return false;
    return true;
}

bool AgentAccessStore::permitsUnattendedTransfer(const QString& source, const QString& destination,
                                                 bool replacingFiles) const {
    const Snapshot rules = snapshot();
    if (!rules.enabled || !rules.actions.contains(rawValue(AgentBridgeMethod::transferCommit)))
        return false;
    // The replacement rule matters only when files would be replaced, and it never grants anything
    // without the transfer rule.
    if (!rules.unattendedTransfers || (replacingFiles && !rules.unattendedReplacements))
        return false;
    return agentPathIsContained(source, rules.sourceRoots) &&
           agentPathIsContained(destination, rules.destinationRoots);
}

// Builds the refusal and names the permission that was missing, testing in the same order as
// permits(). It does not decide anything itself: with the bridge on and the method allowed, it
// puts the refusal down to the roots. When the request has a source, either list may be the cause,
// so both are named.
AgentIPCResponse AgentAccessStore::denial(const AgentBridgeRequest& request) const {
    const Snapshot rules = snapshot();
    QString missing;
    if (!rules.enabled)
        missing = QStringLiteral("enabled");
    else if (!rules.actions.contains(rawValue(request.method)))
        missing = QStringLiteral("action");
    else if (request.params.source)
        missing = QStringLiteral("sourceRoots or destinationRoots");
    else
        missing = QStringLiteral("destinationRoots");
    return AgentIPCResponse::failure(
        request.id,
        AgentIPCError(AgentIPCError::Code::unauthorized,
                      QStringLiteral("This request is not permitted by Agent Access.")),
        AgentDetails{{QStringLiteral("settings"), QStringLiteral("Agent Access")},
                     {QStringLiteral("method"), rawValue(request.method)},
                     {QStringLiteral("requiredPermission"), missing}});
}

// Reports the rules as they take effect, not as they are stored. With transfers off and
// replacements on, replacements are reported as off, because permitsUnattendedTransfer would
// refuse them too.
AgentAccessSummary AgentAccessStore::summary(const Snapshot& snapshot) {
    AgentAccessSummary summary;
    summary.allowedActions = sorted(snapshot.actions);
    summary.sourceRoots = snapshot.sourceRoots;
    summary.destinationRoots = snapshot.destinationRoots;
    // Without the bridge or the commit method no unattended transfer can pass, so the stored
    // switches are not copied.
    if (snapshot.enabled && snapshot.actions.contains(rawValue(AgentBridgeMethod::transferCommit))) {
        summary.unattendedTransfers = snapshot.unattendedTransfers;
        summary.unattendedReplacements = snapshot.unattendedTransfers && snapshot.unattendedReplacements;
    }
    return summary;
}

} // namespace kestrune

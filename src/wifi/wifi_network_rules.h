#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <optional>

// Who may talk to the portal, and which address of this computer it announces.
namespace kestrune::wifi {

// Private IPv4 ranges (10/8, 127/8, 169.254/16, 172.16/12, 192.168/16), and IPv6 link-local
// (fe80::/10, an "%interface" suffix allowed) and unique-local (fc00::/7) addresses. Everything
// else, host names, ::1 and IPv4-mapped IPv6 among them, is refused.
bool isPrivateHost(const QString& host);

// The text the rule judges for a connected peer: a dual-stack listener reports IPv4 peers as
// "::ffff:a.b.c.d", which is made plain IPv4 first.
QString peerHostText(const QHostAddress& peer);

struct InterfaceAddress {
    QString interfaceName;
    QString address;
    bool up = true;
    bool loopback = false;
};
// The interface of the default IPv4 route (the lowest metric) in the text of /proc/net/route.
std::optional<QString> defaultRouteInterface(const QByteArray& procNetRoute);
// The default route's interface, else the first up, non-loopback interface that is no container
// or virtual machine bridge, else the first up, non-loopback one, else 127.0.0.1.
QString chooseHostAddress(const QList<InterfaceAddress>& ipv4Addresses,
                          const std::optional<QString>& routeInterface);
// The same over this computer's interfaces and routes.
QString localHostAddress();

} // namespace kestrune::wifi

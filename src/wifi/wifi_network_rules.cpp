/*
 * Judges whether a peer's address is a private one, and picks the address under which this
 * computer can be reached. A peer goes through peerHostText first, because isPrivateHost refuses
 * the IPv4-mapped form. localHostAddress only collects the interfaces and the routing table; the
 * decisions fall in defaultRouteInterface and chooseHostAddress, which work on their arguments
 * alone and can be run on invented data.
 */
#include "wifi/wifi_network_rules.h"

#include <QFile>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

namespace kestrune::wifi {

bool isPrivateHost(const QString& host) {
    const QByteArray text = host.toUtf8();
    in_addr v4{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1) {
        // The address is in network byte order, so b[0] is the first number of the dotted form on
        // every machine.
        const auto* b = reinterpret_cast<const unsigned char*>(&v4.s_addr);
        return b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) || (b[0] == 192 && b[1] == 168) ||
               (b[0] == 172 && b[1] >= 16 && b[1] <= 31);
    }
    // inet_pton does not accept an interface suffix, so "fe80::1%eth0" is parsed as "fe80::1".
    const qsizetype percent = text.indexOf('%');
    const QByteArray bare = percent < 0 ? text : text.left(percent);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, bare.constData(), &v6) == 1) {
        const unsigned char* b = v6.s6_addr;
        // The mask keeps the top two bits of the second byte: bf gives 80 and still belongs to
        // fe80::/10, c0 gives c0 and does not.
        return (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || b[0] == 0xfc || b[0] == 0xfd;
    }
    return false;
}

QString peerHostText(const QHostAddress& peer) {
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    // Also true for a plain IPv4 peer, whose text comes out unchanged.
    if (mapped)
        return QHostAddress(v4).toString();
    return peer.toString();
}

std::optional<QString> defaultRouteInterface(const QByteArray& procNetRoute) {
    std::optional<QString> best;
    qlonglong bestMetric = 0;
    const QList<QByteArray> lines = procNetRoute.split('\n');
    // Starts at 1 to skip the heading line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        // Index 7, the mask, is the highest one read below. A trailing blank line is dropped here
        // too.
        if (fields.size() < 8)
            continue;
        bool flagsOk = false;
        bool metricOk = false;
        // Flags are hexadecimal in this table, the metric is decimal.
        const uint flags = fields.at(3).toUInt(&flagsOk, 16);
        const qlonglong metric = fields.at(6).toLongLong(&metricOk);
        const bool isDefault = fields.at(1) == "00000000" && fields.at(7) == "00000000";
        if (!isDefault || !flagsOk || !metricOk || !(flags & 0x1))
            continue;
        // With equal metrics the earlier line stays, because only a lower one replaces it.
        if (!best || metric < bestMetric) {
            best = QString::fromUtf8(fields.at(0));
            bestMetric = metric;
        }
    }
    return best;
}

QString chooseHostAddress(const QList<InterfaceAddress>& ipv4Addresses,
                          const std::optional<QString>& routeInterface) {
    QList<InterfaceAddress> considered;
    for (const InterfaceAddress& entry : ipv4Addresses) {
        if (entry.up && !entry.loopback)
            considered.append(entry);
    }
    // A route interface without a usable address in the list is no error; the choice falls through
    // to the rules below.
    if (routeInterface) {
        for (const InterfaceAddress& entry : considered) {
            if (entry.interfaceName == *routeInterface)
                return entry.address;
        }
    }
    static const QStringList bridges = {QStringLiteral("docker"), QStringLiteral("br-"),
                                        QStringLiteral("virbr"), QStringLiteral("veth")};
    for (const InterfaceAddress& entry : considered) {
        const bool bridge = std::any_of(bridges.begin(), bridges.end(), [&](const QString& start) {
            return entry.interfaceName.startsWith(start);
        });
        if (!bridge)
            return entry.address;
    }
    if (!considered.isEmpty())
        return considered.first().address;
    return QStringLiteral("127.0.0.1");
}

QString localHostAddress() {
    QList<InterfaceAddress> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            // getifaddrs may list an interface without an address, so the pointer is tested before
            // the family is read.
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
                continue;
            char host[1025] = {};
            // NI_NUMERICHOST asks for the digits, so no name lookup takes place.
            if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                              NI_NUMERICHOST) != 0)
                continue;
            addresses.append({QString::fromUtf8(entry->ifa_name), QString::fromUtf8(host),
                              (entry->ifa_flags & IFF_UP) != 0, (entry->ifa_flags & IFF_LOOPBACK) != 0});
        }
        ::freeifaddrs(list);
    }
    QFile routes(QStringLiteral("/proc/net/route"));
    std::optional<QString> routeInterface;
    // When the table cannot be opened, routeInterface stays empty and the order of the interfaces
    // decides.
    if (routes.open(QIODevice::ReadOnly))
        routeInterface = defaultRouteInterface(routes.readAll());
    return chooseHostAddress(addresses, routeInterface);
}

} // namespace kestrune::wifi

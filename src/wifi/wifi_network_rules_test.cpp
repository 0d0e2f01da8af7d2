/*
 * Runs the address rules on fixed hosts, a written-out routing table and invented interfaces, so
 * the results do not depend on the machine running the tests. localHostAddress, which reads the
 * real system, is not called. Table rows name the host or the situation when they fail.
 */
#include "wifi/wifi_network_rules.h"

#include <gtest/gtest.h>

namespace kestrune::wifi {
namespace {

TEST(WiFiNetworkRules, OnlyPrivatePeersAreServed) {
    const struct {
        const char* host;
        bool isPrivate;
    } cases[] = {
        {"10.1.2.3", true},
        {"127.0.0.1", true},
        {"169.254.7.7", true},
        {"172.16.0.1", true},
        {"172.31.255.254", true},
        {"192.168.1.20", true},
        {"172.15.255.255", false},
        {"172.32.0.1", false},
        {"100.64.0.1", false},
        {"8.8.8.8", false},
        {"192.169.0.1", false},
        {"fe80::1%eth0", true},
        {"fe80::1", true},
        {"febf::1", true},
        {"fec0::1", false},
        {"fd12::5", true},
        {"fc00::1", true},
        {"::1", false},
        {"::ffff:192.168.1.20", false},
        {"2001:db8::1", false},
        {"localhost", false},
        {"", false},
        {"192.168.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPrivateHost(QString::fromLatin1(c.host)), c.isPrivate) << c.host;
}

TEST(WiFiNetworkRules, MappedIPv4PeersAreJudgedAsIPv4) {
    EXPECT_EQ(peerHostText(QHostAddress(QStringLiteral("::ffff:192.168.1.20"))),
              QStringLiteral("192.168.1.20"));
    // Mapping must not decide the answer by itself: a mapped loopback peer is accepted and a
    // mapped public one is still refused.
    EXPECT_TRUE(isPrivateHost(peerHostText(QHostAddress(QStringLiteral("::ffff:127.0.0.1")))));
    EXPECT_FALSE(isPrivateHost(peerHostText(QHostAddress(QStringLiteral("::ffff:8.8.8.8")))));
    EXPECT_EQ(peerHostText(QHostAddress(QStringLiteral("fd12::5"))), QStringLiteral("fd12::5"));
}

TEST(WiFiNetworkRules, DefaultRouteIsTheUpRouteWithTheLowestMetric) {
    // Each losing row fails for a reason of its own. docker0 has the lowest metric, but its
    // destination is not zero; tun0 has metric 1, but its flags lack the up bit; wlan0 is a valid
    // default route, but its 600 loses to the 100 of eth0.
    const QByteArray table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "tun0\t00000000\t00000000\t0000\t0\t0\t1\t00000000\t0\t0\t0\n";
    EXPECT_EQ(defaultRouteInterface(table), QStringLiteral("eth0"));
    EXPECT_EQ(defaultRouteInterface("Iface\tDestination\n"), std::nullopt);
    // Empty text splits into one empty line, which is skipped as the heading.
    EXPECT_EQ(defaultRouteInterface(""), std::nullopt);
}

TEST(WiFiNetworkRules, HostAddressPrefersTheRouteThenRealInterfaces) {
    const InterfaceAddress lo{QStringLiteral("lo"), QStringLiteral("127.0.0.1"), true, true};
    // Entries with two values take the defaults of the struct: up, and not loopback.
    const InterfaceAddress docker{QStringLiteral("docker0"), QStringLiteral("172.17.0.1")};
    const InterfaceAddress bridge{QStringLiteral("br-1a2b"), QStringLiteral("172.18.0.1")};
    const InterfaceAddress virbr{QStringLiteral("virbr0"), QStringLiteral("192.168.122.1")};
    const InterfaceAddress wlan{QStringLiteral("wlan0"), QStringLiteral("192.168.1.20")};
    const InterfaceAddress eth{QStringLiteral("eth0"), QStringLiteral("10.0.0.5")};
    const InterfaceAddress down{QStringLiteral("eth1"), QStringLiteral("10.9.9.9"), false, false};
    const std::optional<QString> none;
    // wlan0 stands before eth0 in the first row, so only the route can explain the result. "ppp0"
    // is in no list, which exercises the fall-through to the first interface that is no bridge. A
    // lone docker0 is still preferred to 127.0.0.1.
    const struct {
        const char* what;
        QList<InterfaceAddress> interfaces;
        std::optional<QString> route;
        QString expected;
    } cases[] = {
        {"route interface first",
         {lo, docker, wlan, eth},
         QStringLiteral("eth0"),
         QStringLiteral("10.0.0.5")},
        {"bridges skipped", {lo, docker, bridge, virbr, wlan}, none, QStringLiteral("192.168.1.20")},
        {"route to a missing interface",
         {docker, wlan},
         QStringLiteral("ppp0"),
         QStringLiteral("192.168.1.20")},
        {"down interface skipped", {down, eth}, none, QStringLiteral("10.0.0.5")},
        {"only a bridge", {lo, docker}, none, QStringLiteral("172.17.0.1")},
        {"only loopback", {lo}, none, QStringLiteral("127.0.0.1")},
        {"nothing", {}, none, QStringLiteral("127.0.0.1")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseHostAddress(c.interfaces, c.route), c.expected) << c.what;
}

} // namespace
} // namespace kestrune::wifi

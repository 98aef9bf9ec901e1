/*
 * Reports whether the machine can reach a network, from two sources: the IPv4 routing table in
 * /proc and the interface list from getifaddrs. Either one is enough.
 */
#include "platform/Network.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <QFile>

namespace platform::Network {

namespace {

bool HasDefaultRoute() {
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly)) return false;
    routes.readLine();  // header
    while (!routes.atEnd()) {
        // simplified collapses the tab separators. The fields are interface, destination, gateway
        // and flags, with the numbers in hex.
        const QList<QByteArray> f = routes.readLine().simplified().split(' ');
        // Destination 0.0.0.0 with the route up (flag 1).
        if (f.size() > 3 && f[1] == "00000000" && (f[3].toUInt(nullptr, 16) & 1u)) return true;
    }
    return false;
}

bool HasUpInterface() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool up = false;
    // The loop stops at the first interface that is up, running and not loopback.
    for (ifaddrs* i = list; i && !up; i = i->ifa_next) {
        up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING) &&
             !(i->ifa_flags & IFF_LOOPBACK);
    }
    freeifaddrs(list);
    return up;
}

}  // namespace

bool IsConnected() {
    return HasDefaultRoute() || HasUpInterface();
}

}  // namespace platform::Network

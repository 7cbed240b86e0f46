#include "web_address.h"

#include <QHostInfo>
#include <QNetworkInterface>

namespace tavrix::server {

std::string WebClientUrl(const QHostAddress& address, int port, bool tls) {
    if (address.isLinkLocal()) {
        return {};
    }
    const bool ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    const std::string text = address.toString().toStdString();
    return (tls ? "https://" : "http://") + (ipv6 ? "[" + text + "]" : text) + ":" +
           std::to_string(port) + "/";
}

std::vector<std::string> WebClientAddresses(int port, bool tls) {
    std::vector<std::string> addresses;
    std::vector<std::string> loopback;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp)) {
            continue;
        }
        const bool isLoopback = interface.flags().testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (const std::string address = WebClientUrl(entry.ip(), port, tls); !address.empty()) {
                (isLoopback ? loopback : addresses).push_back(address);
            }
        }
    }
    return addresses.empty() ? loopback : addresses;
}

std::string WebClientRemark(const std::vector<std::string>& addresses) {
    std::string remark = "Browser:";
    const char* separator = " ";
    for (const std::string& address : addresses) {
        remark += separator + address;
        separator = " or ";
    }
    return remark;
}

std::vector<std::string> ThisMachinesHosts() {
    std::vector<std::string> hosts;
    for (QHostAddress address : QNetworkInterface::allAddresses()) {
        // A browser's Host never carries a scope (fe80::1%eth0).
        address.setScopeId({});
        hosts.push_back(address.toString().toStdString());
    }
    const std::string name = QHostInfo::localHostName().toStdString();
    if (!name.empty()) {
        const std::string label = name.substr(0, name.find('.'));
        hosts.insert(hosts.end(), {name, label, label + ".local"});
    }
    return hosts;
}

}  // namespace tavrix::server

#include "web_address.h"

#include <QNetworkInterface>

namespace tavrix::server {

std::vector<std::string> WebClientAddresses(int port) {
    std::vector<std::string> addresses;
    std::vector<std::string> loopback;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp)) {
            continue;
        }
        const bool isLoopback = interface.flags().testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            // The server listens on IPv4 only.
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) {
                continue;
            }
            const std::string address =
                "http://" + entry.ip().toString().toStdString() + ":" + std::to_string(port) + "/";
            (isLoopback ? loopback : addresses).push_back(address);
        }
    }
    return addresses.empty() ? loopback : addresses;
}

std::string WebClientRemark(int port) {
    std::string remark = "Browser:";
    const char* separator = " ";
    for (const std::string& address : WebClientAddresses(port)) {
        remark += separator + address;
        separator = " or ";
    }
    return remark;
}

}  // namespace tavrix::server

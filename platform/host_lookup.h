// A host name's IPv4 address, looked up without holding up the event loop. The C library's
// lookup may wait seconds for a name server, so it runs on a thread of its own, and its answer
// comes back as a call on the program's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace tavrix::platform {

// Reads a numeric IPv4 address in any form the C library takes, at once and without asking a
// name server; false when the text is no address. The address is in network byte order.
bool ParseIpv4Address(const std::string& text, std::uint32_t& address);

class HostLookup {
public:
    // error 0 with the address in network byte order, or the lookup's error: a name-lookup code
    // (negative) or an errno value.
    using Answer = std::function<void(int error, std::uint32_t address)>;

    HostLookup();
    // Abandons a lookup under way.
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // Starts looking host up, abandoning a lookup under way. The answer comes later from the
    // event loop, never from within Start. False, with an errno value in error, when no lookup
    // could be started.
    bool Start(const std::string& host, Answer answer, int& error);
    // Forgets the lookup under way: its answer never comes.
    void Abandon();
    bool Pending() const { return shared_ != nullptr; }

private:
    struct Shared;
    void OnAnswered();

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<QSocketNotifier> notifier_;
    Answer answer_;
};

}  // namespace tavrix::platform

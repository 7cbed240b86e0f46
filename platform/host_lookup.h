// A host name's IPv6 and IPv4 addresses, looked up without holding up the event loop. The C
// library's lookup may wait seconds for a name server, so it runs on a thread of its own, and its
// answer comes back as a call on the program's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace tavrix::platform {

// The numeric form of each address, as "::1" or "127.0.0.1", in the order the C library gives
// them (its preference for the machine's networks).
using AddressTexts = std::vector<std::string>;

// Reads a numeric address, IPv4 in any form the C library takes or IPv6 (with or without the
// brackets of a URL, "[::1]"), at once and without asking a name server; false when the text is
// no address.
bool ParseNumericAddress(const std::string& text, AddressTexts& addresses);

class HostLookup {
public:
    // error 0 with at least one address, or the lookup's error: a name-lookup code (negative) or
    // an errno value.
    using Answer = std::function<void(int error, const AddressTexts& addresses)>;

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

#include "host_lookup.h"

#include <QSocketNotifier>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

namespace tavrix::platform {

namespace {

// The C library's lookup of a host's stream addresses; 0 or its error.
int LookUp(const std::string& host, int flags, AddressTexts& addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (result != 0) {
        return result == EAI_SYSTEM ? errno : result;  // name-lookup codes are negative
    }
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[NI_MAXHOST] = {};
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof(text), nullptr, 0,
                        NI_NUMERICHOST) == 0) {
            addresses.emplace_back(text);
        }
    }
    freeaddrinfo(found);
    return addresses.empty() ? EAI_NONAME : 0;
}

}  // namespace

// What the lookup's thread and the program's thread share. The lookup's thread writes the
// answer and then signals the event descriptor, which the program's thread watches; whichever
// lets go last closes it, so an abandoned lookup finishes harmlessly on its own.
struct HostLookup::Shared {
    int wakeFd = -1;
    std::atomic<bool> answered = false;
    int error = 0;
    AddressTexts addresses;

    ~Shared() {
        if (wakeFd >= 0) {
            close(wakeFd);
        }
    }
};

bool ParseNumericAddress(const std::string& text, AddressTexts& addresses) {
    const bool bracketed = text.size() > 2 && text.front() == '[' && text.back() == ']';
    addresses.clear();
    return LookUp(bracketed ? text.substr(1, text.size() - 2) : text, AI_NUMERICHOST, addresses) ==
           0;
}

HostLookup::HostLookup() = default;

HostLookup::~HostLookup() {
    Abandon();
}

bool HostLookup::Start(const std::string& host, Answer answer, int& error) {
    Abandon();
    auto shared = std::make_shared<Shared>();
    shared->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->wakeFd < 0) {
        error = errno;
        return false;
    }
    try {
        std::thread([shared, host] {
            AddressTexts addresses;
            shared->error = LookUp(host, 0, addresses);
            shared->addresses = std::move(addresses);
            shared->answered.store(true, std::memory_order_release);
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = write(shared->wakeFd, &one, sizeof(one));
        }).detach();
    } catch (const std::system_error& failure) {
        error = failure.code().value();
        return false;
    }
    if (!notifier_) {
        notifier_ = std::make_unique<QSocketNotifier>(QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { OnAnswered(); });
    }
    notifier_->setSocket(shared->wakeFd);
    notifier_->setEnabled(true);
    shared_ = std::move(shared);
    answer_ = std::move(answer);
    return true;
}

void HostLookup::Abandon() {
    if (notifier_) {
        notifier_->setEnabled(false);
    }
    shared_.reset();
    answer_ = nullptr;
}

void HostLookup::OnAnswered() {
    if (!shared_ || !shared_->answered.load(std::memory_order_acquire)) {
        return;
    }
    const int error = shared_->error;
    const AddressTexts addresses = std::move(shared_->addresses);
    // Done before the call, which may start the next lookup or close the socket.
    const Answer answer = std::move(answer_);
    Abandon();
    answer(error, addresses);
}

}  // namespace tavrix::platform

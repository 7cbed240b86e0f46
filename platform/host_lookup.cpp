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

namespace tavrix::platform {

namespace {

// The C library's lookup of an IPv4 address; 0 or its error.
int LookUpIpv4(const std::string& host, int flags, std::uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (result != 0) {
        return result == EAI_SYSTEM ? errno : result;  // name-lookup codes are negative
    }
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, found->ai_addr, sizeof(ipv4));
    address = ipv4.sin_addr.s_addr;
    freeaddrinfo(found);
    return 0;
}

}  // namespace

// What the lookup's thread and the program's thread share. The lookup's thread writes the
// answer and then signals the event descriptor, which the program's thread watches; whichever
// lets go last closes it, so an abandoned lookup finishes harmlessly on its own.
struct HostLookup::Shared {
    int wakeFd = -1;
    std::atomic<bool> answered = false;
    int error = 0;
    std::uint32_t address = 0;

    ~Shared() {
        if (wakeFd >= 0) {
            close(wakeFd);
        }
    }
};

bool ParseIpv4Address(const std::string& text, std::uint32_t& address) {
    return LookUpIpv4(text, AI_NUMERICHOST, address) == 0;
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
            std::uint32_t address = 0;
            shared->error = LookUpIpv4(host, 0, address);
            shared->address = address;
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
    const std::uint32_t address = shared_->address;
    // Done before the call, which may start the next lookup or close the socket.
    const Answer answer = std::move(answer_);
    Abandon();
    answer(error, address);
}

}  // namespace tavrix::platform

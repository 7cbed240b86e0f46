#include "wlroots_clipboard.h"

#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include "wlr-data-control-unstable-v1-client.h"
#include "wlroots_display.h"
#include "wlroots_loss.h"

namespace tavrix::platform {

namespace {

constexpr int kAnswerTimeoutMs = 5000;
// A program at the other end of a transfer that neither reads nor writes for this long is given
// up, so that its pipe does not stay open for good.
constexpr int kStallTimeoutMs = 10000;
// Programs served at once; one more finds its pipe closed rather than waiting in a queue.
constexpr std::size_t kMaxWrites = 16;
constexpr std::size_t kChunk = 64 * 1024;

// The MIME types of text, the one read first first; text offered is offered in all of them.
constexpr std::array<const char*, 3> kTextTypes = {"text/plain;charset=utf-8", "UTF8_STRING",
                                                   "text/plain"};

bool IsTextType(const std::string& type) {
    return std::find(kTextTypes.begin(), kTextTypes.end(), type) != kTextTypes.end();
}

// write(), where a reader that went away is an EPIPE error rather than a SIGPIPE, which would
// end the program.
ssize_t WriteWithoutSignal(int fd, const char* data, std::size_t size) {
    sigset_t pipeSignal;
    sigset_t before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    const ssize_t written = write(fd, data, size);
    const int error = errno;
    if (written < 0 && error == EPIPE) {
        // The signal the write raised waits, blocked: it is taken here, before it is unblocked.
        const timespec now{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return written;
}

// One end of a pipe to another program, watched on the event loop, given up when it stalls.
struct Transfer {
    Transfer(int pipe, QSocketNotifier::Type type) : fd(pipe), notifier(pipe, type) {
        stall.setSingleShot(true);
        stall.start(kStallTimeoutMs);
    }
    ~Transfer() {
        // The notifier lets go of the pipe before it closes.
        notifier.setEnabled(false);
        close(fd);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    int fd;
    QSocketNotifier notifier;
    QTimer stall;
};

}  // namespace

struct WlrootsClipboard::Connection {
    // Text we set as a selection, written to each program that asks.
    struct Source {
        Connection* connection;
        zwlr_data_control_source_v1* source;
        std::shared_ptr<const std::string> text;
    };
    // Text on its way to one program.
    struct Write {
        Write(std::shared_ptr<const std::string> offered, int fd)
            : text(std::move(offered)), transfer(fd, QSocketNotifier::Write) {}

        std::shared_ptr<const std::string> text;
        std::size_t written = 0;
        Transfer transfer;
    };

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_device_v1* device = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;

    // The MIME types of each offer the compositor introduced and we hold.
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers;
    zwlr_data_control_offer_v1* selection = nullptr;
    zwlr_data_control_offer_v1* primary = nullptr;
    // The selection is the text we offered: it is not read back.
    bool selectionIsOurs = false;
    // The text we offered last.
    std::shared_ptr<const std::string> offered;
    // Our sources, and among them the one that is the selection until it is cancelled.
    std::list<Source> sources;
    zwlr_data_control_source_v1* selectionSource = nullptr;
    std::list<Write> writes;

    std::function<void(const ClipboardContent&)> changed;
    std::size_t limit = 0;
    // The selection being read, and what came so far.
    std::unique_ptr<Transfer> read;
    std::string readText;

    ~Connection() {
        read.reset();
        writes.clear();
        for (const auto& [offer, types] : offers) {
            zwlr_data_control_offer_v1_destroy(offer);
        }
        for (const Source& source : sources) {
            zwlr_data_control_source_v1_destroy(source.source);
        }
        if (device != nullptr) {
            zwlr_data_control_device_v1_destroy(device);
        }
        if (manager != nullptr) {
            zwlr_data_control_manager_v1_destroy(manager);
        }
        if (seat != nullptr) {
            wl_seat_destroy(seat);
        }
        if (registry != nullptr) {
            wl_registry_destroy(registry);
        }
        if (display != nullptr) {
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }

    void Forget(zwlr_data_control_offer_v1*& offer) {
        if (offer != nullptr) {
            offers.erase(offer);
            zwlr_data_control_offer_v1_destroy(offer);
            offer = nullptr;
        }
    }

    void Report(const ClipboardContent& content) {
        if (changed) {
            changed(content);
        }
    }

    // Reads the selection, where it holds text of another program's, for the listener.
    void StartRead() {
        read.reset();
        readText.clear();
        if (!changed || selection == nullptr || selectionIsOurs) {
            return;
        }
        const std::vector<std::string>& types = offers[selection];
        const auto type = std::find_if(kTextTypes.begin(), kTextTypes.end(), [&](const char* text) {
            return std::find(types.begin(), types.end(), text) != types.end();
        });
        int ends[2];
        if (type == kTextTypes.end() || pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        zwlr_data_control_offer_v1_receive(selection, *type, ends[1]);
        wl_display_flush(display);
        close(ends[1]);
        read = std::make_unique<Transfer>(ends[0], QSocketNotifier::Read);
        QObject::connect(&read->notifier, &QSocketNotifier::activated, [this] { ReadMore(); });
        QObject::connect(&read->stall, &QTimer::timeout, [this] { read.reset(); });
    }

    // Takes what the pipe holds: the text is whole at its end, too large once past the limit.
    void ReadMore() {
        char chunk[kChunk];
        for (;;) {
            const ssize_t got = ::read(read->fd, chunk, sizeof chunk);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                read->stall.start(kStallTimeoutMs);
                return;
            }
            if (got < 0) {
                read.reset();
                return;
            }
            if (got == 0) {
                read.reset();
                Report(ClipboardContent{std::move(readText), false});
                readText.clear();
                return;
            }
            readText.append(chunk, static_cast<std::size_t>(got));
            if (readText.size() > limit) {
                read.reset();
                readText.clear();
                Report(ClipboardContent{{}, true});
                return;
            }
        }
    }

    // Makes text the selection, and the primary selection where the device has one.
    void Offer(const std::string& text) {
        const auto shared = std::make_shared<const std::string>(text);
        offered = shared;
        const bool hasPrimary = zwlr_data_control_device_v1_get_version(device) >=
                                ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION_SINCE_VERSION;
        selectionSource = NewSource(shared);
        zwlr_data_control_device_v1_set_selection(device, selectionSource);
        selectionIsOurs = true;
        if (hasPrimary) {
            zwlr_data_control_device_v1_set_primary_selection(device, NewSource(shared));
        }
        wl_display_flush(display);
    }

    zwlr_data_control_source_v1* NewSource(std::shared_ptr<const std::string> text);

    // Writes the text to the pipe of a program that asked for it, as fast as it reads.
    void StartWrite(std::shared_ptr<const std::string> text, int fd) {
        if (writes.size() >= kMaxWrites || fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
            close(fd);
            return;
        }
        Write& write = writes.emplace_back(std::move(text), fd);
        const auto at = std::prev(writes.end());
        QObject::connect(&write.transfer.notifier, &QSocketNotifier::activated,
                         [this, at] { WriteMore(at); });
        QObject::connect(&write.transfer.stall, &QTimer::timeout, [this, at] { writes.erase(at); });
    }

    void WriteMore(std::list<Write>::iterator at) {
        Write& write = *at;
        const std::string& text = *write.text;
        while (write.written < text.size()) {
            const ssize_t put = WriteWithoutSignal(write.transfer.fd, text.data() + write.written,
                                                   std::min(kChunk, text.size() - write.written));
            if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
                write.transfer.stall.start(kStallTimeoutMs);
                return;
            }
            if (put < 0) {
                break;
            }
            write.written += static_cast<std::size_t>(put);
        }
        // Closing the pipe tells the program the text is whole.
        writes.erase(at);
    }
};

namespace {

using Connection = WlrootsClipboard::Connection;

void OnOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    static_cast<Connection*>(data)->offers[offer].emplace_back(type);
}

constexpr zwlr_data_control_offer_v1_listener kOfferListener = {OnOfferType};

void OnDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto& connection = *static_cast<Connection*>(data);
    connection.offers[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, &connection);
}

void OnSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto& connection = *static_cast<Connection*>(data);
    if (offer != connection.selection) {
        connection.Forget(connection.selection);
    }
    connection.selection = offer;
    // Our source stays the selection until it is cancelled, which comes before the selection
    // that replaced it.
    connection.selectionIsOurs = connection.selectionSource != nullptr;
    connection.StartRead();
}

void OnFinished(void* data, zwlr_data_control_device_v1* device) {
    // The seat went: there is no clipboard to reach any more.
    auto& connection = *static_cast<Connection*>(data);
    connection.read.reset();
    connection.Forget(connection.selection);
    connection.Forget(connection.primary);
    zwlr_data_control_device_v1_destroy(device);
    connection.device = nullptr;
}

void OnPrimarySelection(void* data, zwlr_data_control_device_v1*,
                        zwlr_data_control_offer_v1* offer) {
    // Only the selection is watched; the primary selection's offers are held until replaced.
    auto& connection = *static_cast<Connection*>(data);
    if (offer != connection.primary) {
        connection.Forget(connection.primary);
    }
    connection.primary = offer;
}

constexpr zwlr_data_control_device_v1_listener kDeviceListener = {OnDataOffer, OnSelection,
                                                                  OnFinished, OnPrimarySelection};

void OnSend(void* data, zwlr_data_control_source_v1*, const char* type, int fd) {
    auto& source = *static_cast<Connection::Source*>(data);
    if (!IsTextType(type)) {
        close(fd);
        return;
    }
    source.connection->StartWrite(source.text, fd);
}

void OnCancelled(void* data, zwlr_data_control_source_v1* cancelled) {
    auto& source = *static_cast<Connection::Source*>(data);
    Connection& connection = *source.connection;
    if (connection.selectionSource == cancelled) {
        connection.selectionSource = nullptr;
    }
    zwlr_data_control_source_v1_destroy(cancelled);
    // The writes under way keep the text they write.
    connection.sources.remove_if([&](const Connection::Source& kept) { return &kept == &source; });
}

constexpr zwlr_data_control_source_v1_listener kSourceListener = {OnSend, OnCancelled};

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    auto& connection = *static_cast<Connection*>(data);
    BindGlobal(registry, name, interface, version, wl_seat_interface, 1, connection.seat);
    // Version 2 brings the primary selection.
    BindGlobal(registry, name, interface, version, zwlr_data_control_manager_v1_interface, 2,
               connection.manager);
}

constexpr wl_registry_listener kRegistryListener = {OnGlobal, IgnoreGlobalRemove};

}  // namespace

zwlr_data_control_source_v1* Connection::NewSource(std::shared_ptr<const std::string> text) {
    zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager);
    Source& kept = sources.emplace_back(Source{this, source, std::move(text)});
    zwlr_data_control_source_v1_add_listener(source, &kSourceListener, &kept);
    for (const char* type : kTextTypes) {
        zwlr_data_control_source_v1_offer(source, type);
    }
    return source;
}

WlrootsClipboard::WlrootsClipboard(WlrootsLoss& loss) : loss_(loss) {}
WlrootsClipboard::~WlrootsClipboard() = default;

Outcome WlrootsClipboard::Open() {
    return Outcome::OkOrForGood(Connect());
}

std::string WlrootsClipboard::Connect() {
    connection_.reset();
    auto connection = std::make_unique<Connection>();
    if (std::string problem = ConnectDisplay(connection->display, connection->registry,
                                             kRegistryListener, connection.get(), kAnswerTimeoutMs);
        !problem.empty()) {
        return problem;
    }
    if (connection->manager == nullptr) {
        return "the compositor offers no clipboard control (zwlr_data_control_manager_v1)";
    }
    if (connection->seat == nullptr) {
        return "the compositor offers no seat";
    }
    connection->device =
        zwlr_data_control_manager_v1_get_data_device(connection->manager, connection->seat);
    zwlr_data_control_device_v1_add_listener(connection->device, &kDeviceListener,
                                             connection.get());
    // The device tells the selection of the moment first.
    if (!RoundtripDisplay(connection->display, kAnswerTimeoutMs)) {
        return "the compositor did not answer for its clipboard";
    }
    connection->notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(connection->display),
                                                             QSocketNotifier::Read);
    QObject::connect(connection->notifier.get(), &QSocketNotifier::activated,
                     [this] { ReadEvents(); });
    connection_ = std::move(connection);
    return {};
}

void WlrootsClipboard::ReadEvents() {
    if (!PumpDisplay(connection_->display, 0)) {
        loss_.Lose("clipboard", DisplayFailure(connection_->display));
        connection_.reset();
        return;
    }
    // What the events' handlers asked goes at once.
    wl_display_flush(connection_->display);
}

void WlrootsClipboard::Watch(std::function<void(const ClipboardContent&)> changed,
                             std::size_t limit) {
    if (!connection_) {
        return;
    }
    connection_->changed = std::move(changed);
    connection_->limit = limit;
    // What the clipboard holds now is news to a new listener, our own text too.
    connection_->StartRead();
    if (connection_->changed && connection_->device != nullptr && connection_->selectionIsOurs &&
        connection_->offered) {
        const std::shared_ptr<const std::string> ours = connection_->offered;
        const bool tooLarge = ours->size() > limit;
        connection_->Report(ClipboardContent{tooLarge ? std::string() : *ours, tooLarge});
    }
}

void WlrootsClipboard::Offer(const std::string& text) {
    if (connection_ && connection_->device != nullptr) {
        connection_->Offer(text);
    }
}

}  // namespace tavrix::platform

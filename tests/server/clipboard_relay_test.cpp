// The clipboard relay between a desktop clipboard of the test's own and a recorded channel: what
// the desktop copies reaches the client only while it is watched for a client whose grant named
// the clipboard, the client's text reaches the desktop, and a client that does not read is sent
// only the latest text.
#include "clipboard_relay.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "recording_channel.h"
#include "wire_protocol.h"

namespace tavrix::server {
namespace {

using platform::ClipboardContent;

// A desktop clipboard in memory: it reports what it holds as a watch starts, as the back ends do,
// and whatever the test copies onto it while watched.
class MemoryClipboard final : public platform::DesktopClipboard {
public:
    void Watch(std::function<void(const ClipboardContent&)> changed, std::size_t limit) override {
        watcher_ = std::move(changed);
        limit_ = limit;
        if (!holds_.empty()) {
            Report();
        }
    }
    void Offer(const std::string& text) override {
        holds_ = text;
        offers.push_back(text);
    }

    // Something on the desktop copies `text`.
    void Copy(const std::string& text) {
        holds_ = text;
        Report();
    }
    bool Watched() const { return static_cast<bool>(watcher_); }

    std::vector<std::string> offers;

private:
    void Report() {
        if (watcher_) {
            const bool tooLarge = holds_.size() > limit_;
            watcher_(ClipboardContent{tooLarge ? std::string() : holds_, tooLarge});
        }
    }

    std::function<void(const ClipboardContent&)> watcher_;
    std::size_t limit_ = 0;
    std::string holds_;
};

// The messages as lines: the text each carries, or the length a textless one announces.
std::vector<std::string> Texts(const std::vector<SentPacket>& sent) {
    std::vector<std::string> texts;
    for (const SentPacket& packet : sent) {
        EXPECT_EQ(packet.type, PTYPE_CLIPBOARDTEXT);
        EXPECT_GE(packet.payload.size(), sizeof(ClipboardHeader));
        const auto header = ReadRecord<ClipboardHeader>(packet.payload.data());
        const std::string text(packet.payload.begin() + sizeof(ClipboardHeader),
                               packet.payload.end());
        EXPECT_EQ(header.textLength > kMaxClipboardText ? 0 : header.textLength, text.size());
        texts.push_back(header.textLength > kMaxClipboardText
                            ? "too large: " + std::to_string(header.textLength)
                            : text);
    }
    return texts;
}

using Texts_ = std::vector<std::string>;

class ClipboardRelayTest : public ::testing::Test {
protected:
    MemoryClipboard clipboard;
    RecordingChannel channel;
    ClipboardRelay relay{&clipboard};
};

TEST_F(ClipboardRelayTest, TheDesktopsTextGoesToTheGrantedClientOnlyWhileItIsSignedIn) {
    clipboard.Copy("before anyone signed in");
    EXPECT_FALSE(clipboard.Watched());

    // A grant without the clipboard: nothing watched, nothing sent, nothing offered.
    relay.Start(kGrantWheel | kGrantPreviewSize, channel);
    EXPECT_FALSE(clipboard.Watched());
    relay.Offer("ignored");
    EXPECT_TRUE(clipboard.offers.empty());

    // Signed in with it: what the clipboard holds comes at once, then each change.
    relay.Start(kGrantClipboard, channel);
    clipboard.Copy("h\xC3\xA9llo \xE4\xBD\xA0\xE5\xA5\xBD");
    clipboard.Copy(std::string(kMaxClipboardText, 'x'));
    clipboard.Copy(std::string(kMaxClipboardText + 1, 'y'));
    EXPECT_EQ(Texts(channel.sent),
              (Texts_{"before anyone signed in", "h\xC3\xA9llo \xE4\xBD\xA0\xE5\xA5\xBD",
                      std::string(kMaxClipboardText, 'x'), "too large: 1048577"}));

    // The client's text becomes the desktop's.
    relay.Offer("from the phone");
    EXPECT_EQ(clipboard.offers, Texts_{"from the phone"});

    // Signed out: the watch ends, and what is copied then goes nowhere.
    channel.sent.clear();
    relay.Stop();
    EXPECT_FALSE(clipboard.Watched());
    clipboard.Copy("after");
    relay.Offer("late");
    EXPECT_TRUE(channel.sent.empty());
    EXPECT_EQ(clipboard.offers, Texts_{"from the phone"});

    // A new sign-in is told what the clipboard holds again.
    relay.Start(kGrantClipboard, channel);
    EXPECT_EQ(Texts(channel.sent), Texts_{"after"});
}

TEST_F(ClipboardRelayTest, AnEmptyClipboardSendsNothingAtSignIn) {
    relay.Start(kGrantClipboard, channel);
    EXPECT_TRUE(clipboard.Watched());
    EXPECT_TRUE(channel.sent.empty());
}

// While earlier messages still wait, changes are held back and only the last goes once the
// queue empties.
TEST_F(ClipboardRelayTest, AClientThatDoesNotReadGetsOnlyTheLatestText) {
    relay.Start(kGrantClipboard, channel);
    channel.pending = 100;
    clipboard.Copy("one");
    clipboard.Copy("two");
    clipboard.Copy(std::string(kMaxClipboardText + 5, 'z'));
    clipboard.Copy("three");
    EXPECT_TRUE(channel.sent.empty());
    channel.pending = 0;
    relay.OnSendQueueDrained();
    relay.OnSendQueueDrained();
    EXPECT_EQ(Texts(channel.sent), Texts_{"three"});

    // What is held back when the client goes is never sent.
    channel.sent.clear();
    channel.pending = 100;
    clipboard.Copy("four");
    relay.Stop();
    channel.pending = 0;
    relay.OnSendQueueDrained();
    EXPECT_TRUE(channel.sent.empty());
}

// A desktop without a clipboard: nothing to watch, nothing to offer to.
TEST(ClipboardRelay, WithoutAClipboardNothingHappens) {
    ClipboardRelay relay(nullptr);
    RecordingChannel channel;
    EXPECT_FALSE(relay.ReachesClipboard());
    relay.Start(kGrantClipboard, channel);
    relay.Offer("text");
    relay.OnSendQueueDrained();
    relay.Stop();
    EXPECT_TRUE(channel.sent.empty());
}

}  // namespace
}  // namespace tavrix::server

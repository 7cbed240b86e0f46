// Which changed blocks go to the client and when: per block of the grid the version the server
// holds, the one the client was sent and the tick before which it is not sent again, and the
// cursor at which the next pass over the grid starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "link_budget.h"
#include "server_settings.h"

namespace tavrix::server {

struct BlockState {
    std::uint8_t currentVersion = 1;  // never 0
    std::uint8_t sentVersion = 0;     // 0: must be sent
    std::uint32_t nextSendTick = 0;   // not sent again before this tick
    // The frame number of the block's last bump. 64 bits, so frame numbers never wrap.
    std::int64_t bumpFrame = 0;
};

// Where a pass sends the blocks it picks.
class BlockSink {
public:
    virtual ~BlockSink() = default;
    // Earlier messages still wait to leave: a slow link gets no stale images piled up behind
    // them.
    virtual bool SinkBusy() const = 0;
    // Sends block b in `version`; false when it shows nothing of the view or does not encode.
    virtual bool SendBlock(std::int32_t b, std::uint8_t version) = 0;
};

// The rule a pass stops by: asked before each due block whether it may go, and told of each
// block sent.
class PassLimit {
public:
    virtual ~PassLimit() = default;
    virtual bool MaySend() const = 0;
    // A block went; false when the pass ends after it.
    virtual bool Sent() = 0;
};

// At most one block more than `maxBlocks` in a pass, and none while the sink is busy.
class BlockCountLimit final : public PassLimit {
public:
    BlockCountLimit(const BlockSink& sink, int maxBlocks) : sink_(sink), maxBlocks_(maxBlocks) {}
    bool MaySend() const override { return !sink_.SinkBusy(); }
    bool Sent() override { return ++count_ <= maxBlocks_; }

private:
    const BlockSink& sink_;
    int maxBlocks_;
    int count_ = 0;
};

// Every due block while the link's budget has room; the block that crosses its line still goes,
// so a pass always makes progress while the queue is under the line.
class LinkLimit final : public PassLimit {
public:
    explicit LinkLimit(const LinkBudget& budget) : budget_(budget) {}
    bool MaySend() const override { return budget_.Allowance() > 0; }
    bool Sent() override { return true; }

private:
    const LinkBudget& budget_;
};

class BlockScheduler {
public:
    // Reads the resend interval and the blocks per frame from `settings` at every pass; it must
    // outlive the scheduler.
    explicit BlockScheduler(const ServerSettings& settings) : settings_(settings) {}

    // A new grid of `count` blocks, each in version 1, unsent and free to go from tick `now` on.
    // The cursor stays where the last pass left it.
    void Restart(std::int32_t count, std::uint32_t now);
    // No grid at all.
    void Clear();

    std::int32_t BlockCount() const { return static_cast<std::int32_t>(blocks_.size()); }
    const std::vector<BlockState>& Blocks() const { return blocks_; }
    // The block at which the next pass starts.
    std::int32_t Cursor() const { return cursor_; }

    // Whether block b must be sent and its resend interval has run out at tick now.
    bool IsBlockDue(std::int32_t b, std::uint32_t now) const;
    // Some block whose current version the client lacks passes `shown`.
    template <class Shown>
    bool AnyUnsent(Shown shown) const {
        for (std::int32_t b = 0; b < BlockCount(); ++b) {
            const BlockState& block = blocks_[static_cast<std::size_t>(b)];
            if (block.currentVersion != block.sentVersion && shown(b)) {
                return true;
            }
        }
        return false;
    }

    // A pixel of block b changed in frame `frame`: a new version, once per frame, unless the
    // block is due already (sentVersion 0).
    void Bump(std::size_t b, std::int64_t frame) {
        BlockState& block = blocks_[b];
        if (block.sentVersion == 0 || block.bumpFrame == frame) {
            return;
        }
        // Versions run 1..255 and then 1 again: 0 means "missing" on the client.
        block.currentVersion =
            static_cast<std::uint8_t>(block.currentVersion == 255 ? 1 : block.currentVersion + 1);
        block.bumpFrame = frame;
    }

    // One pass at tick `now` from the cursor to the end of the grid, sending at most one block
    // more than the configured maximum per frame, and none while the sink is busy.
    void RunPass(std::uint32_t now, BlockSink& sink);
    // One pass at tick `now` from the cursor to the end of the grid while `limit` lets blocks
    // go; the cursor stays at the first due block it held back.
    void RunPass(std::uint32_t now, BlockSink& sink, PassLimit& limit);

    // Applies the client's version table, one byte per block: every block the client does not
    // hold in its current version is sent again. False, changing nothing, for a table of
    // another length.
    bool VerifyBlocks(const std::uint8_t* versions, std::int32_t length);

private:
    std::uint32_t ResendInterval() const;

    const ServerSettings& settings_;
    std::vector<BlockState> blocks_;
    // Kept between passes and rebuilds.
    std::int32_t cursor_ = 0;
};

}  // namespace tavrix::server

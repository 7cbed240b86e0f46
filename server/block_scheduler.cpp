#include "block_scheduler.h"

#include <algorithm>

namespace tavrix::server {

void BlockScheduler::Restart(std::int32_t count, std::uint32_t now) {
    // Every block may go out at once: its wait ended a tick ago.
    blocks_.assign(static_cast<std::size_t>(std::max(count, 0)), BlockState{1, 0, now - 1, 0});
}

void BlockScheduler::Clear() {
    blocks_ = std::vector<BlockState>();
}

std::uint32_t BlockScheduler::ResendInterval() const {
    return static_cast<std::uint32_t>(std::max(settings_.resendInterval, 0));
}

bool BlockScheduler::IsBlockDue(std::int32_t b, std::uint32_t now) const {
    const BlockState& block = blocks_[static_cast<std::size_t>(b)];
    if (block.currentVersion == block.sentVersion) {
        return false;
    }
    // A block waits while now lies within the resend interval that ends at nextSendTick. Looking
    // only at that window keeps the test right across the 32-bit wrap and keeps a tick of long
    // ago from ever passing for one in the future.
    const std::uint32_t wait = block.nextSendTick - now;
    return wait > ResendInterval();
}

void BlockScheduler::RunPass(std::uint32_t now, BlockSink& sink) {
    BlockCountLimit limit{sink, settings_.maxBlocksPerFrame};
    RunPass(now, sink, limit);
}

void BlockScheduler::RunPass(std::uint32_t now, BlockSink& sink, PassLimit& limit) {
    const std::int32_t total = BlockCount();
    if (cursor_ < 0 || cursor_ >= total) {
        cursor_ = 0;
        if (total <= 0) {
            return;
        }
    }
    for (std::int32_t b = cursor_; b < total; ++b) {
        if (!IsBlockDue(b, now)) {
            continue;
        }
        if (!limit.MaySend()) {
            cursor_ = b;
            return;
        }
        BlockState& block = blocks_[static_cast<std::size_t>(b)];
        if (!sink.SendBlock(b, block.currentVersion)) {
            continue;
        }
        block.nextSendTick = now + ResendInterval();
        block.sentVersion = block.currentVersion;
        if (!limit.Sent()) {
            cursor_ = b + 1;
            return;
        }
    }
    cursor_ = total;
}

bool BlockScheduler::VerifyBlocks(const std::uint8_t* versions, std::int32_t length) {
    if (length <= 0 || length != BlockCount()) {
        return false;
    }
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        if (versions[b] == 0 || versions[b] != blocks_[b].currentVersion) {
            blocks_[b].sentVersion = 0;
        }
    }
    return true;
}

}  // namespace tavrix::server

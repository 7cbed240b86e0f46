// Decides which changed blocks go to the client and when, and sends them as PTYPE_BLOCKUPDATE.
#pragma once

#include <cstdint>

namespace tavrix::server {

// Whether block b must be sent and its resend interval has run out at tick now.
bool IsBlockDue(std::int32_t b, std::uint32_t now);

// One pass over the grid from the capture state's scheduler cursor, sending at most one block more
// than the configured maximum per frame.
void RunBlockScheduler();

// Cuts block b out of the view copy, encodes it and hands it to the client link. False when the
// block shows nothing of the view or does not encode.
bool SendBlock(std::int32_t b);

// Applies the client's version table, one byte per block: every block the client does not hold
// in its current version is sent again. A table of another length is ignored.
void VerifyBlocks(const std::uint8_t* versions, std::int32_t length);

}  // namespace tavrix::server

#pragma once

#include <cstdint>

#include "twain/capability_store.h"
#include "twain/handle_memory.h"
#include "twain/twain_result.h"
#include "twain/twain_types.h"

namespace qvx::twain {

// One DG_CONTROL / DAT_CAPABILITY call: MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_SET,
// MSG_RESET or MSG_QUERYSUPPORT on the capability named in the application's TW_CAPABILITY at
// `data`. An answer is a new container from `allocator` stored, with its type, in that
// TW_CAPABILITY (overwriting what the application put there); the application owns it. MSG_SET
// takes its value from the application's container and changes neither it nor TW_CAPABILITY.
//
// Failures: TWCC_CAPUNSUPPORTED (no such capability, or another message), TWCC_CAPBADOPERATION
// (an operation the capability does not offer) - both TWCC_BADCAP for an application of
// protocol 1.5 or older -, TWCC_LOWMEMORY (no memory for the answer), TWCC_BADVALUE (MSG_SET
// with another container or item type, a value not offered, or no container; also a call
// without TW_CAPABILITY).
//
// `pending_count` gives CAP_FEEDERLOADED its current value. Not thread-safe: the caller holds
// the data source's lock.
TwainResult capability_call(CapabilityStore& store, TW_UINT16 msg, void* data,
                            const TW_IDENTITY& app, std::int32_t pending_count,
                            HandleAllocator& allocator);

}  // namespace qvx::twain

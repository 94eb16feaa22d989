#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "twain/handle_memory.h"
#include "twain/twain_types.h"

// The capability containers in both directions: answers the source builds for the application
// from values in their internal form (capability_store.h), and the one value the source takes
// from an application's container for MSG_SET.
namespace qvx::twain {

// Bytes one item takes in a container's ItemList: 1, 2 or 4 for the numbers, 4 for TW_FIX32,
// 16 for TW_FRAME, the standard's length for each string type. 0 for an unknown type.
std::size_t container_item_size(TW_UINT16 item_type);

// Answers. Each is a new zero-filled block from `allocator`, ready to be stored in
// TW_CAPABILITY.hContainer; null when there is no memory. `items` and the values are in the
// internal form of `item_type`.
//
// TW_ONEVALUE: 8- and 16-bit values zero-extended into Item, TW_FIX32 and TW_FRAME converted,
// a string as its 34 bytes; the block is long enough for the item.
void* build_onevalue(HandleAllocator& allocator, TW_UINT16 item_type, const std::uint8_t* value);
void* build_array(HandleAllocator& allocator, TW_UINT16 item_type, const std::uint8_t* items,
                  std::int32_t count);
// CurrentIndex and DefaultIndex are the first items equal to `current` and `default_value`
// byte for byte (NumItems when none is).
void* build_enumeration(HandleAllocator& allocator, TW_UINT16 item_type, const std::uint8_t* items,
                        std::int32_t count, const std::uint8_t* current,
                        const std::uint8_t* default_value);
// Minimum, maximum and step are items 1 to 3. Only for number types.
void* build_range(HandleAllocator& allocator, TW_UINT16 item_type, const std::uint8_t* items,
                  const std::uint8_t* current, const std::uint8_t* default_value);

// The value an application's container offers for MSG_SET, in the internal form of
// `item_type`: from a TW_ONEVALUE its Item, from a TW_ENUMERATION its first item (whatever
// CurrentIndex says). Nothing when the container is missing, of another type (TW_RANGE,
// TW_ARRAY and anything else), of another item type, or an enumeration without items.
//
// The container is read only as far as its own header says it reaches: the header, then one
// item of `item_type` (a string up to its first zero, at most 32 characters).
std::optional<std::vector<std::uint8_t>> read_set_value(const void* container, TW_UINT16 con_type,
                                                        TW_UINT16 item_type);

}  // namespace qvx::twain

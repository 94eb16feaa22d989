/*
 * Converts capability values between the packed internal form, where fixed-point numbers are
 * floats and strings take 34 bytes, and the TWAIN container layouts. The builders allocate a
 * block, write the item type at its start and place values through the put helpers, relying on the
 * block being zero-filled for padding and string ends. They return null before writing anything
 * when allocation fails. The reading direction checks the container's item type first, then copies
 * one value out into a vector of the internal size. No state is kept between calls.
 */
#include "twain/containers.h"

#include <algorithm>
#include <cstring>

#include "twain/capability_store.h"
#include "twain/fix32.h"

namespace qvx::twain {

namespace {

// Relies on the four string type numbers being consecutive, from TWTY_STR32 up to TWTY_STR255.
bool is_string(TW_UINT16 item_type) {
    return item_type >= TWTY_STR32 && item_type <= TWTY_STR255;
}

// Copied bytewise because a float inside a packed value list need not be aligned.
float read_float(const std::uint8_t* p) {
    float v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// A TW_FIX32 is a whole part and a fraction in 65536ths, so 8.5 becomes 8 and 32768. It takes 4
// bytes, the same as the float it comes from.
void put_fix32(std::uint8_t* out, float value) {
    write_struct(out, to_fix32(value));
}

// The characters of an internal string: up to its first zero, at most 32.
std::size_t string_length(const std::uint8_t* p) {
    std::size_t n = 0;
    while (n < 32 && p[n] != 0) ++n;
    return n;
}

// One item as a container's ItemList holds it.
void put_list_item(std::uint8_t* out, TW_UINT16 item_type, const std::uint8_t* value) {
    if (item_type == TWTY_FIX32) {
        put_fix32(out, read_float(value));
    } else if (item_type == TWTY_FRAME) {
        for (int i = 0; i < 4; ++i) put_fix32(out + 4 * i, read_float(value + 4 * i));
    } else if (is_string(item_type)) {
        // Only the characters are copied; the terminator and the padding up to the container's
        // string length are the zeros already in the block.
        std::memcpy(out, value, string_length(value));
    } else {
        std::memcpy(out, value, internal_item_size(item_type));
    }
}

// One value in a 32-bit field of TW_ONEVALUE or TW_RANGE: 8- and 16-bit values zero-extended.
void put_wide_item(std::uint8_t* out, TW_UINT16 item_type, const std::uint8_t* value) {
    const std::size_t size = internal_item_size(item_type);
    if (item_type == TWTY_FIX32 || item_type == TWTY_FRAME) {
        put_list_item(out, item_type, value);
    } else if (is_string(item_type)) {
        // Copies the whole internal string, padding included. The destination must therefore have
        // 34 bytes, which build_onevalue provides by sizing Item for the type.
        std::memcpy(out, value, 34);
    } else {
        // Starting from zero clears the upper bytes: the 16-bit value 0x0102 is written as 02 01
        // 00 00. Signed values are not sign-extended, so a 16-bit -1 becomes 0x0000FFFF.
        std::uint32_t wide = 0;
        std::memcpy(&wide, value, size);  // little-endian: the value in the low bytes
        std::memcpy(out, &wide, 4);
    }
}

// The handle itself is taken as the address of the block, without a separate locking step.
std::uint8_t* block(void* handle) {
    return static_cast<std::uint8_t*>(handle);
}

void put_u16(std::uint8_t* out, std::uint16_t v) {
    std::memcpy(out, &v, 2);
}
void put_u32(std::uint8_t* out, std::uint32_t v) {
    std::memcpy(out, &v, 4);
}

// Compares representations, not numbers, so a float must have exactly the same bits as the listed
// one to match. An empty list gives 0, which is then also the count.
std::uint32_t index_of(const std::uint8_t* items, std::int32_t count, std::size_t size,
                       const std::uint8_t* value) {
    for (std::int32_t i = 0; i < count; ++i) {
        if (std::memcmp(items + static_cast<std::size_t>(i) * size, value, size) == 0) {
            return static_cast<std::uint32_t>(i);
        }
    }
    return static_cast<std::uint32_t>(count);
}

}  // namespace

// Differs from the internal size only for strings, so code that walks both forms needs two
// separate strides.
std::size_t container_item_size(TW_UINT16 item_type) {
    switch (item_type) {
        case TWTY_STR32:
            return sizeof(TW_STR32);
        case TWTY_STR64:
            return sizeof(TW_STR64);
        case TWTY_STR128:
            return sizeof(TW_STR128);
        case TWTY_STR255:
            return sizeof(TW_STR255);
        default:
            return internal_item_size(item_type);
    }
}

void* build_onevalue(HandleAllocator& allocator, TW_UINT16 item_type, const std::uint8_t* value) {
    // Item holds at least 32 bits; a frame or a string runs on past it.
    const std::size_t item = std::max<std::size_t>(4, container_item_size(item_type));
    void* handle = allocator.allocate(offsetof(TW_ONEVALUE, Item) + item);
    if (!handle) return nullptr;
    put_u16(block(handle), item_type);
    put_wide_item(block(handle) + offsetof(TW_ONEVALUE, Item), item_type, value);
    return handle;
}

void* build_array(HandleAllocator& allocator, TW_UINT16 item_type, const std::uint8_t* items,
                  std::int32_t count) {
    // The stride in the container and the stride in the source. TWTY_STR64 values lie 34 bytes
    // apart in items but sizeof(TW_STR64) apart in ItemList.
    const std::size_t slot = container_item_size(item_type);
    const std::size_t size = internal_item_size(item_type);
    // An empty list still gets room for one item, while NumItems reports 0.
    void* handle = allocator.allocate(offsetof(TW_ARRAY, ItemList) +
                                      slot * static_cast<std::size_t>(std::max(count, 1)));
    if (!handle) return nullptr;
    std::uint8_t* b = block(handle);
    put_u16(b, item_type);
    put_u32(b + offsetof(TW_ARRAY, NumItems), static_cast<std::uint32_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        put_list_item(b + offsetof(TW_ARRAY, ItemList) + static_cast<std::size_t>(i) * slot,
                      item_type, items + static_cast<std::size_t>(i) * size);
    }
    return handle;
}

void* build_enumeration(HandleAllocator& allocator, TW_UINT16 item_type, const std::uint8_t* items,
                        std::int32_t count, const std::uint8_t* current,
                        const std::uint8_t* default_value) {
    const std::size_t slot = container_item_size(item_type);
    const std::size_t size = internal_item_size(item_type);
    void* handle = allocator.allocate(offsetof(TW_ENUMERATION, ItemList) +
                                      slot * static_cast<std::size_t>(std::max(count, 1)));
    if (!handle) return nullptr;
    std::uint8_t* b = block(handle);
    put_u16(b, item_type);
    put_u32(b + offsetof(TW_ENUMERATION, NumItems), static_cast<std::uint32_t>(count));
    // The search runs over the internal values, before conversion, so current and default_value
    // must be in that form too.
    put_u32(b + offsetof(TW_ENUMERATION, CurrentIndex), index_of(items, count, size, current));
    put_u32(b + offsetof(TW_ENUMERATION, DefaultIndex),
            index_of(items, count, size, default_value));
    for (std::int32_t i = 0; i < count; ++i) {
        put_list_item(b + offsetof(TW_ENUMERATION, ItemList) + static_cast<std::size_t>(i) * slot,
                      item_type, items + static_cast<std::size_t>(i) * size);
    }
    return handle;
}

void* build_range(HandleAllocator& allocator, TW_UINT16 item_type, const std::uint8_t* items,
                  const std::uint8_t* current, const std::uint8_t* default_value) {
    const std::size_t size = internal_item_size(item_type);
    // The fields of TW_RANGE are 32 bits wide, so frames (16 bytes) and strings (34) cannot be
    // held; size 0 means an unknown type.
    if (size == 0 || size > 4) return nullptr;
    void* handle = allocator.allocate(sizeof(TW_RANGE));
    if (!handle) return nullptr;
    std::uint8_t* b = block(handle);
    put_u16(b, item_type);
    // The items must hold at least three values. For a 16-bit type the minimum is read at byte 0,
    // the maximum at 2 and the step at 4; anything after them is not reported.
    put_wide_item(b + offsetof(TW_RANGE, MinValue), item_type, items);
    put_wide_item(b + offsetof(TW_RANGE, MaxValue), item_type, items + size);
    put_wide_item(b + offsetof(TW_RANGE, StepSize), item_type, items + 2 * size);
    put_wide_item(b + offsetof(TW_RANGE, DefaultValue), item_type, default_value);
    put_wide_item(b + offsetof(TW_RANGE, CurrentValue), item_type, current);
    return handle;
}

std::optional<std::vector<std::uint8_t>> read_set_value(const void* container, TW_UINT16 con_type,
                                                        TW_UINT16 item_type) {
    if (!container) return std::nullopt;
    const auto* b = static_cast<const std::uint8_t*>(container);
    const std::size_t size = internal_item_size(item_type);
    if (size == 0) return std::nullopt;
    // ItemType is the first field of both accepted containers, so it can be read before the
    // container type is examined.
    TW_UINT16 offered_type = 0;
    std::memcpy(&offered_type, b, 2);
    // The types must be identical; a TWTY_INT16 value is refused for a TWTY_UINT16 capability even
    // if the number would fit.
    if (offered_type != item_type) return std::nullopt;

    const std::uint8_t* item = nullptr;
    if (con_type == TWON_ONEVALUE) {
        item = b + offsetof(TW_ONEVALUE, Item);
    } else if (con_type == TWON_ENUMERATION) {
        TW_UINT32 count = 0;
        std::memcpy(&count, b + offsetof(TW_ENUMERATION, NumItems), 4);
        if (count == 0) return std::nullopt;  // item 0 is not there
        item = b + offsetof(TW_ENUMERATION, ItemList);
    } else {
        return std::nullopt;
    }

    // Both containers keep the value at the start of the item in little-endian order, so the
    // low bytes of a one-value's Item are the first bytes of an enumeration's item.
    std::vector<std::uint8_t> value(size, 0);
    if (item_type == TWTY_FIX32) {
        const float f = from_fix32(read_struct<TW_FIX32>(item));
        std::memcpy(value.data(), &f, 4);
    } else if (item_type == TWTY_FRAME) {
        for (int i = 0; i < 4; ++i) {
            const float f = from_fix32(read_struct<TW_FIX32>(item + 4 * i));
            std::memcpy(value.data() + 4 * i, &f, 4);
        }
    } else if (is_string(item_type)) {
        // Stopping at 32 leaves at least two zeros at the end of the 34-byte value, so it stays
        // terminated even when the application's string has no zero within that length.
        std::size_t n = 0;
        while (n < 32 && item[n] != 0) ++n;
        std::memcpy(value.data(), item, n);
    } else {
        // Takes only the type's own bytes: an Item of 0x00010002 read as TWTY_UINT16 gives 2, and
        // the upper half is ignored.
        std::memcpy(value.data(), item, size);
    }
    return value;
}

}  // namespace qvx::twain

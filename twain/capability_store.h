#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "twain/twain_types.h"

namespace qvx::twain {

// Bytes one value takes inside the source: 1 for the 8-bit types, 2 for the 16-bit ones and
// TWTY_BOOL, 4 for the 32-bit ones and TWTY_FIX32 (a float), 16 for TWTY_FRAME (four floats,
// left, top, right, bottom) and 34 for every string type (zero-padded). 0 for other numbers.
std::size_t internal_item_size(TW_UINT16 item_type);

// One capability as the engine sees it. The values themselves live in the store, outside the
// table; an entry points at them.
struct CapabilityEntry {
    TW_UINT16 cap = 0;
    TW_UINT16 item_type = 0;
    TW_UINT16 get_container = 0;    // TWON_ container of the MSG_GET answer
    TW_UINT16 value_container = 0;  // TWON_ container of MSG_GETCURRENT and MSG_GETDEFAULT
    TW_UINT32 operations = 0;       // TWQC_ bits
    std::int32_t item_count = 0;
    // The offered values; for a range minimum, maximum and step, then further accepted values.
    const std::uint8_t* items = nullptr;
    std::int32_t default_count = 0;
    const std::uint8_t* default_value = nullptr;
    std::int32_t current_count = 0;
    std::uint8_t* current_value = nullptr;

    std::size_t item_size() const { return internal_item_size(item_type); }
};

inline constexpr std::size_t CAPABILITY_COUNT = 40;

// The capability values of one load of the library and the table of 40 entries over them.
// The values start at their initial values when the store is made and keep what an
// application set for as long as the store lives, across MSG_CLOSEDS and MSG_OPENDS; the table
// is only there between fill_table() (MSG_OPENDS) and clear_table() (MSG_CLOSEDS).
//
// Not thread-safe: the data source calls it under its own lock.
class CapabilityStore {
  public:
    CapabilityStore();
    CapabilityStore(const CapabilityStore&) = delete;
    CapabilityStore& operator=(const CapabilityStore&) = delete;

    void fill_table();
    void clear_table();
    bool table_filled() const { return filled_; }
    // The entries in the order CAP_SUPPORTEDCAPS lists them; empty while the table is clear.
    std::span<const CapabilityEntry> entries() const;
    // The entry of `cap`; for ICAP_BITDEPTH the bit-depth entry of the current pixel type.
    // Null when the table is clear or has no such entry.
    CapabilityEntry* find(TW_UINT16 cap);

    // --- Values that the transfers read and the scan action writes ----------------------------
    TW_UINT16 pixel_type() const;
    // The bit depth kept for a pixel type: TWPT_BW, TWPT_GRAY or TWPT_RGB; 0 for another.
    TW_UINT16 bit_depth(TW_UINT16 pixel_type) const;
    float x_resolution() const;
    // The current ICAP_FRAMES: left, top, right, bottom.
    std::array<float, 4> frame() const;
    bool feeder_enabled() const;
    void set_feeder_loaded(bool loaded);
    // What the scan action sets before each MSG_XFERREADY: CAP_FEEDERENABLED FALSE, the
    // resolutions and scalings 100, ICAP_SUPPORTEDSIZES TWSS_USLETTER, ICAP_PIXELTYPE TWPT_RGB
    // and the TWPT_RGB bit depth 24.
    void apply_scan_settings();

    // For tests: values that no application can set through the offered lists.
    void set_pixel_type(TW_UINT16 pixel_type);
    void set_x_resolution(float dpi);
    void set_feeder_enabled(bool enabled);

  private:
    struct Slot {
        std::vector<std::uint8_t> items;
        std::int32_t item_count = 0;
        std::vector<std::uint8_t> defaults;
        std::vector<std::uint8_t> current;
        std::int32_t count = 1;
    };
    Slot& slot_of(TW_UINT16 cap);
    const Slot& slot_of(TW_UINT16 cap) const;

    std::array<Slot, CAPABILITY_COUNT> slots_;
    // One bit depth per pixel type: TWPT_BW, TWPT_GRAY, TWPT_RGB.
    std::array<std::uint8_t, 6> bit_depths_{};
    std::array<CapabilityEntry, CAPABILITY_COUNT> table_{};
    bool filled_ = false;
};

// The 40 capability numbers in table order.
std::span<const TW_UINT16> supported_capabilities();

}  // namespace qvx::twain

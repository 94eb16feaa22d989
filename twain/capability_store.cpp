/*
 * Holds the values of every capability the data source offers and hands them out as a table of
 * entries. A constant list of rows is encoded once per store into byte slots for offered items,
 * default and current value. fill_table() then points the entries at those slots, so a write
 * through an entry and a write through a setter reach the same bytes. Until the table is filled,
 * lookups find nothing, though the getters and setters already work on the slots. The order of the
 * rows ties everything together, since one index serves the list, the slots and the table.
 */
#include "twain/capability_store.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <variant>

namespace qvx::twain {

namespace {

constexpr TW_UINT32 READ_ONLY = TWQC_GET | TWQC_GETCURRENT | TWQC_GETDEFAULT;  // 0x0D
constexpr TW_UINT32 ALL = READ_ONLY | TWQC_SET | TWQC_RESET;                   // 0x1F
// Pins the bits that MSG_QUERYSUPPORT reports: 1, 4 and 8 for the three reads make 0x0D, and 2 for
// set and 0x10 for reset bring it to 0x1F.
static_assert(READ_ONLY == 0x0D && ALL == 0x1F);

using Frame = std::array<float, 4>;
using Literal = std::variant<double, Frame, std::string_view>;

// One capability as written in the source: `items` are the values on offer, `initial` is both the
// default and the first current value. A `shares` of 0 means that the row uses its own slot.
struct Row {
    TW_UINT16 cap;
    TW_UINT16 item_type;
    TW_UINT16 get_container;
    TW_UINT32 operations;
    std::vector<Literal> items;
    Literal initial;
    TW_UINT16 shares = 0;  // another capability whose values this one uses
};

// The position here is also the index into rows(), the slots and the table, so a capability must
// be added at the same place in rows(). Keep the list at exactly CAPABILITY_COUNT names: a longer
// one does not compile, but a shorter one would be filled up with zeros without a word.
constexpr std::array<TW_UINT16, CAPABILITY_COUNT> CAPABILITY_ORDER = {CAP_SUPPORTEDCAPS,
                                                                      CAP_FEEDERENABLED,
                                                                      ICAP_XFERMECH,
                                                                      ICAP_PIXELFLAVOR,
                                                                      ICAP_PLANARCHUNKY,
                                                                      ICAP_COMPRESSION,
                                                                      ICAP_PHYSICALWIDTH,
                                                                      ICAP_PHYSICALHEIGHT,
                                                                      ICAP_MINIMUMHEIGHT,
                                                                      ICAP_MINIMUMWIDTH,
                                                                      ICAP_UNITS,
                                                                      CAP_DEVICEONLINE,
                                                                      CAP_AUTOFEED,
                                                                      CAP_FEEDERLOADED,
                                                                      ICAP_AUTOBRIGHT,
                                                                      ICAP_BRIGHTNESS,
                                                                      ICAP_CONTRAST,
                                                                      ICAP_HIGHLIGHT,
                                                                      ICAP_ORIENTATION,
                                                                      ICAP_SHADOW,
                                                                      ICAP_XSCALING,
                                                                      ICAP_YSCALING,
                                                                      ICAP_PIXELTYPE,
                                                                      ICAP_BITDEPTH,
                                                                      ICAP_BITDEPTHREDUCTION,
                                                                      ICAP_BITORDER,
                                                                      ICAP_HALFTONES,
                                                                      ICAP_THRESHOLD,
                                                                      ICAP_FRAMES,
                                                                      ICAP_MAXFRAMES,
                                                                      ICAP_SUPPORTEDSIZES,
                                                                      ICAP_XNATIVERESOLUTION,
                                                                      ICAP_YNATIVERESOLUTION,
                                                                      ICAP_XRESOLUTION,
                                                                      ICAP_YRESOLUTION,
                                                                      CAP_XFERCOUNT,
                                                                      ICAP_IMAGEFILEFORMAT,
                                                                      ICAP_UNDEFINEDIMAGESIZE,
                                                                      CAP_INDICATORS,
                                                                      CAP_UICONTROLLABLE};

std::vector<Literal> numbers(std::initializer_list<double> values) {
    return {values.begin(), values.end()};
}

// Gives 26 items, -1 and then 1 to 25. Zero is left out, so MSG_SET refuses it, just as it refuses
// 26.
std::vector<Literal> transfer_counts() {
    std::vector<Literal> out{-1.0};
    for (int i = 1; i <= 25; ++i) out.emplace_back(static_cast<double>(i));
    return out;
}

// Derived from the order list, so that what CAP_SUPPORTEDCAPS reports cannot drift away from what
// index_of() finds.
std::vector<Literal> capability_numbers() {
    std::vector<Literal> out;
    for (TW_UINT16 cap : CAPABILITY_ORDER) out.emplace_back(static_cast<double>(cap));
    return out;
}

// The table, in the order CAP_SUPPORTEDCAPS lists it.
std::vector<Row> rows() {
    // Left, top, right and bottom in inches, the default unit; the row below uses it as the only
    // item and as the default.
    const Frame letter{0.0f, 0.0f, 8.5f, 11.0f};
    const double T = TW_TRUE;
    const double F = TW_FALSE;
    // The initial 0.0 of CAP_SUPPORTEDCAPS is never encoded, because the constructor takes the
    // whole list as its value. Rows with a last field naming another capability still carry their
    // own items, but the table shows those of the capability they share with.
    return {
        {CAP_SUPPORTEDCAPS, TWTY_UINT16, TWON_ARRAY, READ_ONLY, capability_numbers(), 0.0},
        {CAP_FEEDERENABLED, TWTY_BOOL, TWON_ONEVALUE, ALL, numbers({T}), F},
        {ICAP_XFERMECH, TWTY_UINT16, TWON_ENUMERATION, ALL,
         numbers({TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY}), double{TWSX_NATIVE}},
        {ICAP_PIXELFLAVOR, TWTY_UINT16, TWON_ENUMERATION, ALL,
         numbers({TWPF_CHOCOLATE, TWPF_VANILLA}), double{TWPF_CHOCOLATE}},
        {ICAP_PLANARCHUNKY, TWTY_UINT16, TWON_ENUMERATION, READ_ONLY,
         numbers({TWPC_CHUNKY, TWPC_PLANAR}), double{TWPC_CHUNKY}},
        {ICAP_COMPRESSION, TWTY_UINT16, TWON_ENUMERATION, ALL, numbers({TWCP_NONE}),
         double{TWCP_NONE}},
        {ICAP_PHYSICALWIDTH, TWTY_FIX32, TWON_ONEVALUE, READ_ONLY, numbers({8.5}), 8.5},
        {ICAP_PHYSICALHEIGHT, TWTY_FIX32, TWON_ONEVALUE, READ_ONLY, numbers({11.0}), 11.0},
        {ICAP_MINIMUMHEIGHT, TWTY_FIX32, TWON_ONEVALUE, READ_ONLY, numbers({1.0}), 1.0},
        {ICAP_MINIMUMWIDTH, TWTY_FIX32, TWON_ONEVALUE, READ_ONLY, numbers({1.0}), 1.0},
        {ICAP_UNITS, TWTY_UINT16, TWON_ENUMERATION, ALL,
         numbers({TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS}), double{TWUN_INCHES}},
        {CAP_DEVICEONLINE, TWTY_BOOL, TWON_ONEVALUE, READ_ONLY, numbers({T, F}), T},
        {CAP_AUTOFEED, TWTY_BOOL, TWON_ONEVALUE, READ_ONLY, numbers({T, F}), F},
        {CAP_FEEDERLOADED, TWTY_BOOL, TWON_ONEVALUE, READ_ONLY, numbers({F, T}), F},
        {ICAP_AUTOBRIGHT, TWTY_BOOL, TWON_ONEVALUE, ALL, numbers({T, F}), F},
        {ICAP_BRIGHTNESS, TWTY_FIX32, TWON_RANGE, ALL, numbers({-1000, 1000, 1000}), 0.0},
        {ICAP_CONTRAST, TWTY_FIX32, TWON_RANGE, ALL, numbers({-1000, 1000, 1000}), 0.0},
        {ICAP_HIGHLIGHT, TWTY_FIX32, TWON_RANGE, ALL, numbers({0, 255, 1}), 128.0},
        {ICAP_ORIENTATION, TWTY_UINT16, TWON_ENUMERATION, ALL,
         numbers({TWOR_ROT0, TWOR_ROT90, TWOR_ROT180, TWOR_ROT270}), double{TWOR_ROT0}},
        {ICAP_SHADOW, TWTY_FIX32, TWON_RANGE, ALL, numbers({0, 255, 1}), 128.0},
        {ICAP_XSCALING, TWTY_FIX32, TWON_ENUMERATION, ALL, numbers({100}), 100.0},
        {ICAP_YSCALING, TWTY_FIX32, TWON_ENUMERATION, ALL, numbers({100}), 100.0, ICAP_XSCALING},
        {ICAP_PIXELTYPE, TWTY_UINT16, TWON_ENUMERATION, ALL, numbers({TWPT_RGB}), double{TWPT_RGB}},
        // The bit depth of TWPT_RGB; its current value lives in the bit-depth store.
        {ICAP_BITDEPTH, TWTY_UINT16, TWON_ENUMERATION, ALL, numbers({24}), 24.0},
        {ICAP_BITDEPTHREDUCTION, TWTY_UINT16, TWON_ENUMERATION, ALL,
         numbers({TWBR_THRESHOLD, TWBR_HALFTONE, TWBR_DIFFUSION}), double{TWBR_THRESHOLD}},
        {ICAP_BITORDER, TWTY_UINT16, TWON_ENUMERATION, READ_ONLY,
         numbers({TWBO_MSBFIRST, TWBO_LSBFIRST}), double{TWBO_MSBFIRST}},
        {ICAP_HALFTONES,
         TWTY_STR32,
         TWON_ENUMERATION,
         ALL,
         {std::string_view("FLOYD/STEINBURG"), std::string_view("ORDERED")},
         std::string_view("FLOYD/STEINBURG")},
        {ICAP_THRESHOLD, TWTY_FIX32, TWON_RANGE, ALL, numbers({0, 255, 1, 128, 128}), 128.0},
        {ICAP_FRAMES, TWTY_FRAME, TWON_ONEVALUE, ALL, {letter}, letter},
        {ICAP_MAXFRAMES, TWTY_UINT16, TWON_ONEVALUE, READ_ONLY, numbers({1}), 1.0},
        {ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWON_ENUMERATION, ALL, numbers({TWSS_USLETTER}),
         double{TWSS_USLETTER}},
        {ICAP_XNATIVERESOLUTION, TWTY_FIX32, TWON_ONEVALUE, READ_ONLY, numbers({100}), 100.0},
        {ICAP_YNATIVERESOLUTION, TWTY_FIX32, TWON_ONEVALUE, READ_ONLY, numbers({100}), 100.0},
        {ICAP_XRESOLUTION, TWTY_FIX32, TWON_ENUMERATION, ALL, numbers({100}), 100.0},
        {ICAP_YRESOLUTION, TWTY_FIX32, TWON_ENUMERATION, ALL, numbers({100}), 100.0,
         ICAP_XRESOLUTION},
        {CAP_XFERCOUNT, TWTY_INT16, TWON_ONEVALUE, ALL, transfer_counts(), -1.0},
        {ICAP_IMAGEFILEFORMAT, TWTY_UINT16, TWON_ENUMERATION, ALL, numbers({TWFF_TIFF, TWFF_BMP}),
         double{TWFF_BMP}},
        {ICAP_UNDEFINEDIMAGESIZE, TWTY_BOOL, TWON_ONEVALUE, ALL, numbers({F, T}), F},
        {CAP_INDICATORS, TWTY_BOOL, TWON_ONEVALUE, ALL, numbers({T, F}), T},
        {CAP_UICONTROLLABLE, TWTY_BOOL, TWON_ONEVALUE, READ_ONLY, numbers({T, F}), T},
    };
}

// Copies the bytes in the machine's own order and adds no padding, so items lie directly behind
// one another.
void append(std::vector<std::uint8_t>& out, const void* bytes, std::size_t size) {
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    out.insert(out.end(), b, b + size);
}

// One literal in the internal form of `item_type`.
void encode(std::vector<std::uint8_t>& out, TW_UINT16 item_type, const Literal& literal) {
    // Becomes 0 for a frame or a string, whose cases below do not use it. A literal of the wrong
    // kind in a numeric row would therefore be stored as zero, while a number in a frame or string
    // row throws.
    const double number = std::holds_alternative<double>(literal) ? std::get<double>(literal) : 0;
    switch (item_type) {
        case TWTY_INT8:
        case TWTY_UINT8: {
            // Goes through int because converting a negative double directly to an unsigned type
            // is undefined.
            const auto v = static_cast<std::uint8_t>(static_cast<int>(number));
            append(out, &v, 1);
            return;
        }
        case TWTY_INT16:
        case TWTY_UINT16:
        case TWTY_BOOL: {
            // The -1.0 of CAP_XFERCOUNT becomes int -1 and then 0xFFFF, which reads back as -1 in
            // a TW_INT16.
            const auto v = static_cast<std::uint16_t>(static_cast<int>(number));
            append(out, &v, 2);
            return;
        }
        case TWTY_INT32:
        case TWTY_UINT32: {
            // long long holds the ranges of both types, so 4294967295 survives as well as -1.
            const auto v = static_cast<std::uint32_t>(static_cast<long long>(number));
            append(out, &v, 4);
            return;
        }
        case TWTY_FIX32: {
            // Fixed-point values are kept as float inside the store; 8.5 is held exactly.
            const auto v = static_cast<float>(number);
            append(out, &v, 4);
            return;
        }
        case TWTY_FRAME: {
            const Frame frame = std::get<Frame>(literal);
            append(out, frame.data(), sizeof frame);
            return;
        }
        default: {
            // Zeroed first, because set_value() compares all 34 bytes and not just the text.
            // "FLOYD/STEINBURG" has 15 characters, so 19 zeros follow. Copying at most 33
            // characters keeps the last byte as the terminator.
            char text[34] = {};
            const std::string_view s = std::get<std::string_view>(literal);
            std::memcpy(text, s.data(), std::min<std::size_t>(s.size(), 33));
            append(out, text, sizeof text);
            return;
        }
    }
}

// Item i starts at i times internal_item_size(item_type), which is how set_value() steps through
// the result. The two halftone names take 68 bytes.
std::vector<std::uint8_t> encode_all(TW_UINT16 item_type, const std::vector<Literal>& literals) {
    std::vector<std::uint8_t> out;
    for (const auto& l : literals) encode(out, item_type, l);
    return out;
}

// Returns CAPABILITY_ORDER.size() for an unknown capability. find() tests for that, slot_of() does
// not.
std::size_t index_of(TW_UINT16 cap) {
    const auto it = std::find(CAPABILITY_ORDER.begin(), CAPABILITY_ORDER.end(), cap);
    return static_cast<std::size_t>(it - CAPABILITY_ORDER.begin());
}

// Built on first use and then shared by all stores; the language makes the initialisation of a
// local static thread-safe.
const std::vector<Row>& table_rows() {
    static const std::vector<Row> all = rows();
    return all;
}

}  // namespace

// These sizes must agree with the bytes encode() appends for the same type, or the steps from item
// to item go wrong. String types of every length take 34 bytes, and an unknown type gives 0.
std::size_t internal_item_size(TW_UINT16 item_type) {
    switch (item_type) {
        case TWTY_INT8:
        case TWTY_UINT8:
            return 1;
        case TWTY_INT16:
        case TWTY_UINT16:
        case TWTY_BOOL:
            return 2;
        case TWTY_INT32:
        case TWTY_UINT32:
        case TWTY_FIX32:
            return 4;
        case TWTY_FRAME:
            return 16;
        case TWTY_STR32:
        case TWTY_STR64:
        case TWTY_STR128:
        case TWTY_STR255:
            return 34;
        default:
            return 0;
    }
}

std::span<const TW_UINT16> supported_capabilities() {
    return CAPABILITY_ORDER;
}

// Fills the slots only. The entries that find() and entries() hand out do not exist until
// fill_table() has run.
CapabilityStore::CapabilityStore() {
    const auto& all = table_rows();
    static_assert(CAPABILITY_ORDER.size() == CAPABILITY_COUNT);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Row& row = all[i];
        Slot& slot = slots_[i];
        slot.items = encode_all(row.item_type, row.items);
        slot.item_count = static_cast<std::int32_t>(row.items.size());
        if (row.cap == CAP_SUPPORTEDCAPS) {
            // Its value is the whole list.
            slot.defaults = slot.items;
            slot.count = slot.item_count;
        } else {
            slot.defaults = encode_all(row.item_type, {row.initial});
            slot.count = 1;
        }
        // A copy, so that later changes to the current value leave the default intact for
        // MSG_RESET.
        slot.current = slot.defaults;
    }
    // One two-byte depth per pixel type, placed by the type's number: TWPT_RGB is 2, so its 24
    // lies at byte 4.
    const std::uint16_t depths[] = {1, 8, 24};  // TWPT_BW, TWPT_GRAY, TWPT_RGB
    std::memcpy(bit_depths_.data(), depths, sizeof depths);
}

// Only for capabilities in CAPABILITY_ORDER; another one would index past the last slot.
CapabilityStore::Slot& CapabilityStore::slot_of(TW_UINT16 cap) {
    return slots_[index_of(cap)];
}
const CapabilityStore::Slot& CapabilityStore::slot_of(TW_UINT16 cap) const {
    return slots_[index_of(cap)];
}

// The entries hold pointers into the slots, not copies, so later changes show without filling
// again. That lasts only while the slot vectors keep their buffers, which is why the setters
// overwrite bytes in place and never resize.
void CapabilityStore::fill_table() {
    const auto& all = table_rows();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Row& row = all[i];
        // ICAP_YSCALING is given the slot of ICAP_XSCALING, and ICAP_YRESOLUTION that of
        // ICAP_XRESOLUTION, so setting either one of a pair changes both. The sharing row's own
        // slot stays filled but is not shown.
        Slot& slot = row.shares ? slot_of(row.shares) : slots_[i];
        CapabilityEntry& e = table_[i];
        e.cap = row.cap;
        e.item_type = row.item_type;
        e.get_container = row.get_container;
        e.value_container = row.cap == CAP_SUPPORTEDCAPS ? TWON_ARRAY : TWON_ONEVALUE;
        e.operations = row.operations;
        e.item_count = slot.item_count;
        e.items = slot.items.data();
        e.default_count = slot.count;
        e.default_value = slot.defaults.data();
        e.current_count = slot.count;
        e.current_value = slot.current.data();
        // Redirects the current value alone; items and default still come from the slot. MSG_SET
        // and MSG_RESET on ICAP_BITDEPTH thus write where bit_depth() reads.
        if (row.cap == ICAP_BITDEPTH) e.current_value = bit_depths_.data() + 2 * TWPT_RGB;
    }
    filled_ = true;
}

// Drops the entries but not the slots, so values set earlier show again after the next
// fill_table(). Pointers obtained from find() lead to blank entries afterwards.
void CapabilityStore::clear_table() {
    table_ = {};
    filled_ = false;
}

// Lists ICAP_BITDEPTH whatever the pixel type is, unlike find().
std::span<const CapabilityEntry> CapabilityStore::entries() const {
    if (!filled_) return {};
    return table_;
}

// Null stands for an unfilled table as well as for an unknown capability, and capability_call()
// reports both as TWCC_CAPUNSUPPORTED. The entry is writable, and its value pointers lead into
// this store.
CapabilityEntry* CapabilityStore::find(TW_UINT16 cap) {
    if (!filled_) return nullptr;
    // Only TWPT_RGB has a bit-depth entry.
    if (cap == ICAP_BITDEPTH && pixel_type() != TWPT_RGB) return nullptr;
    const std::size_t i = index_of(cap);
    return i < table_.size() ? &table_[i] : nullptr;
}

// The value is copied out of the byte vector instead of read through a cast pointer, which avoids
// alignment and aliasing trouble. The other getters do the same.
TW_UINT16 CapabilityStore::pixel_type() const {
    TW_UINT16 v = 0;
    std::memcpy(&v, slot_of(ICAP_PIXELTYPE).current.data(), 2);
    return v;
}

// Types above TWPT_RGB have no place in the array and give 0. For TWPT_GRAY, which is 1, bytes 2
// and 3 are read, at first 8.
TW_UINT16 CapabilityStore::bit_depth(TW_UINT16 type) const {
    if (type > TWPT_RGB) return 0;
    TW_UINT16 v = 0;
    std::memcpy(&v, bit_depths_.data() + 2 * type, 2);
    return v;
}

// Also the vertical resolution, as ICAP_YRESOLUTION shares this slot.
float CapabilityStore::x_resolution() const {
    float v = 0;
    std::memcpy(&v, slot_of(ICAP_XRESOLUTION).current.data(), 4);
    return v;
}

std::array<float, 4> CapabilityStore::frame() const {
    Frame v{};
    std::memcpy(v.data(), slot_of(ICAP_FRAMES).current.data(), sizeof v);
    return v;
}

bool CapabilityStore::feeder_enabled() const {
    TW_UINT16 v = 0;
    std::memcpy(&v, slot_of(CAP_FEEDERENABLED).current.data(), 2);
    return v != 0;
}

// Goes past the operation bits: an application cannot set CAP_FEEDERLOADED, but run() refreshes it
// here before showing it.
void CapabilityStore::set_feeder_loaded(bool loaded) {
    const TW_UINT16 v = loaded ? TW_TRUE : TW_FALSE;
    std::memcpy(slot_of(CAP_FEEDERLOADED).current.data(), &v, 2);
}

// Does not check the type against the offered items. With anything but TWPT_RGB stored, find() no
// longer finds ICAP_BITDEPTH.
void CapabilityStore::set_pixel_type(TW_UINT16 type) {
    std::memcpy(slot_of(ICAP_PIXELTYPE).current.data(), &type, 2);
}

void CapabilityStore::set_x_resolution(float dpi) {
    std::memcpy(slot_of(ICAP_XRESOLUTION).current.data(), &dpi, 4);
}

// Writes without looking at the offered items, so it can store FALSE although the table offers
// only TRUE to MSG_SET.
void CapabilityStore::set_feeder_enabled(bool enabled) {
    const TW_UINT16 v = enabled ? TW_TRUE : TW_FALSE;
    std::memcpy(slot_of(CAP_FEEDERENABLED).current.data(), &v, 2);
}

// Overwrites just the settings named here; the others, such as the transfer count, brightness and
// frame, keep what the application chose. Because the slots are written directly, this works with
// or without a filled table.
void CapabilityStore::apply_scan_settings() {
    set_feeder_enabled(false);
    set_x_resolution(100.0f);  // shared with ICAP_YRESOLUTION
    const float scaling = 100.0f;
    std::memcpy(slot_of(ICAP_XSCALING).current.data(), &scaling, 4);  // and ICAP_YSCALING
    const TW_UINT16 letter = TWSS_USLETTER;
    std::memcpy(slot_of(ICAP_SUPPORTEDSIZES).current.data(), &letter, 2);
    set_pixel_type(TWPT_RGB);
    const TW_UINT16 depth = 24;
    // Written to the depth array and not to the slot of ICAP_BITDEPTH, since the entry's current
    // value points here.
    std::memcpy(bit_depths_.data() + 2 * TWPT_RGB, &depth, 2);
}

}  // namespace qvx::twain

/*
 * Packs and unpacks integers one byte at a time, lowest byte first, so the result depends neither
 * on the machine's byte order nor on the pointer's alignment. No function checks a length: the
 * caller must have all 2, 4 or 8 bytes at the pointer.
 */
#pragma once

#include <cstdint>

// Little-endian fields of the format blocks and the AVI file, and four-character codes.
// Internal to recorder/.
namespace qvx::recorder::media {

// The first character lands in the lowest byte, so 'RIFF' gives 0x46464952, the same value
// get_le32 reads from those four bytes in a file.
constexpr std::uint32_t four_cc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24);
}

inline void put_le16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_le64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint16_t get_le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
inline std::int64_t get_le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    // Starts at the highest byte, which the later shifts move to the top.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<std::int64_t>(v);
}

}  // namespace qvx::recorder::media

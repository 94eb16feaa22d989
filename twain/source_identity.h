#pragma once

#include <string_view>

#include "twain/twain_types.h"

namespace qvx::twain {

inline constexpr std::string_view SOURCE_VERSION_INFO = "Version 2.5.1.1 2004/12/30";
inline constexpr std::string_view SOURCE_MANUFACTURER = "ORVANE Co. Ltd";
inline constexpr std::string_view SOURCE_PRODUCT_FAMILY = "TWAIN";
inline constexpr std::string_view SOURCE_PRODUCT_NAME = "QVX TWAIN Data Source";

// The source's identity as the library fills it at load: Id 0 (the source manager assigns
// one at MSG_OPENDS), version 1.0 with language 1 and country 1, protocol 1.6, DG_CONTROL and
// DG_IMAGE, and its strings, each cut to 33 characters and zero-terminated in its field.
TW_IDENTITY make_source_identity();

// Copies `text` into a 34-byte TWAIN string field: at most 33 characters, zero-padded.
void put_str32(TW_STR32& field, std::string_view text);

}  // namespace qvx::twain

/*
 * Builds the identity record from the header's constants, passing every string through one bounded
 * copy.
 */
#include "twain/source_identity.h"

#include <algorithm>
#include <cstring>

namespace qvx::twain {

void put_str32(TW_STR32& field, std::string_view text) {
    std::memset(field, 0, sizeof field);
    // The limit comes from the field's own size less one, so a 40-character text is cut to 33 and
    // the last byte keeps the zero from memset.
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

TW_IDENTITY make_source_identity() {
    TW_IDENTITY id{};
    id.Id = 0;
    id.Version.MajorNum = 1;
    id.Version.MinorNum = 0;
    id.Version.Language = 1;
    id.Version.Country = 1;
    put_str32(id.Version.Info, SOURCE_VERSION_INFO);
    id.ProtocolMajor = 1;
    id.ProtocolMinor = 6;
    id.SupportedGroups = DG_CONTROL | DG_IMAGE;
    put_str32(id.Manufacturer, SOURCE_MANUFACTURER);
    put_str32(id.ProductFamily, SOURCE_PRODUCT_FAMILY);
    put_str32(id.ProductName, SOURCE_PRODUCT_NAME);
    return id;
}

}  // namespace qvx::twain

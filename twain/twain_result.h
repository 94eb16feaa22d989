#pragma once

#include "twain/twain_types.h"

namespace qvx::twain {

// What one operation answers: its TWRC_ return code and the TWCC_ condition code it leaves.
struct TwainResult {
    TW_UINT16 rc = TWRC_SUCCESS;
    TW_UINT16 cc = TWCC_SUCCESS;
    friend bool operator==(const TwainResult&, const TwainResult&) = default;
};

inline constexpr TwainResult succeeded(TW_UINT16 rc = TWRC_SUCCESS) {
    return {rc, TWCC_SUCCESS};
}
inline constexpr TwainResult failed(TW_UINT16 cc) {
    return {TWRC_FAILURE, cc};
}

}  // namespace qvx::twain

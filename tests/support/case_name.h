#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qvx::test {

// A test name made of `text`: every run of characters that a test name cannot hold (anything but
// ASCII letters, digits and '_') becomes one '_', and none is left at either end, so
// "open: no permission" gives open_no_permission and "04b4:1004" gives 04b4_1004. A text with
// nothing a name can hold gives `fallback`.
inline std::string case_identifier(std::string_view text, std::string_view fallback = "unnamed") {
    std::string name;
    bool gap = false;
    for (const char c : text) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!keep) {
            gap = true;
            continue;
        }
        if (gap && !name.empty()) name.push_back('_');
        gap = false;
        name.push_back(c);
    }
    return name.empty() ? std::string(fallback) : name;
}

// Names a parameterised case after its row's `name` field, which may be written as prose
// (see case_identifier).
struct CaseName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return case_identifier(row.param.name, "row_" + std::to_string(row.index));
    }
};

}  // namespace qvx::test

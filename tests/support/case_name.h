#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qvx::test {

// Names a parameterised case after its row's `name` field.
struct CaseName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

}  // namespace qvx::test

// Rows of a table of parameterised cases that carry their own `name`: a
// row is a case of its own, so that ctest runs the rows in parallel and one
// alone, and a failure names its row.
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/case_name.h"

namespace testcase {

// A failing case prints its row by name. gtest finds it by argument lookup,
// so a file brings it into the namespace of its rows:
// "using testcase::PrintTo;".
template <typename Row>
    requires requires(const Row &row) { row.name; }
void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

// The last argument of INSTANTIATE_TEST_SUITE_P: each case by its row's name.
struct ByRowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row> &info) const
    {
        return Name(info.param.name);
    }
};

}  // namespace testcase

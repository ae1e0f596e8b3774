// Rows of a table of parameterised cases that carry their own `name`: a
// row is a case of its own, so that ctest runs the rows in parallel and one
// alone, and a failure names its row.
#pragma once

#include <ostream>
#include <string>
#include <tuple>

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

// A row's name: its `name` field, or its `name()` where the name is made
// from what the row holds (a path, an options string). The rows of a
// ::testing::Combine are named by each of theirs, in order.
template <typename Row>
std::string RowName(const Row &row)
{
    if constexpr (requires { row.name(); }) {
        return row.name();
    } else {
        return row.name;
    }
}

template <typename... Rows>
std::string RowName(const std::tuple<Rows...> &rows)
{
    return std::apply(
        [](const Rows &...row) {
            std::string name;
            ((name += (name.empty() ? "" : "_") + RowName(row)), ...);
            return name;
        },
        rows);
}

// The last argument of INSTANTIATE_TEST_SUITE_P: each case by its row's name.
// Rows named by what they hold may repeat a name; such a table numbers its
// cases: "ByRowName{.numbered = true}".
struct ByRowName {
    bool numbered = false;

    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row> &info) const
    {
        return numbered ? Name(info.index, RowName(info.param)) : Name(RowName(info.param));
    }
};

}  // namespace testcase

#pragma once

// Runs a rapidcheck property from a fixed seed inside a GoogleTest test, so that a failure is
// reproducible and shows rapidcheck's shrunk counterexample.

#include <cstdint>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>
#include <rapidcheck.h>

namespace tavro::testing {

template <class Property>
void check_seeded(Property property, uint64_t seed, int runs, int max_size) {
    rc::detail::TestParams params;
    params.seed = seed;
    params.maxSuccess = runs;
    params.maxSize = max_size;
    rc::detail::TestMetadata metadata;
    metadata.id = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    auto result = rc::detail::checkTestable(std::move(property), metadata, params);
    if (!result.template is<rc::detail::SuccessResult>()) {
        std::ostringstream out;
        rc::detail::printResultMessage(result, out);
        ADD_FAILURE() << out.str();
    }
}

}  // namespace tavro::testing

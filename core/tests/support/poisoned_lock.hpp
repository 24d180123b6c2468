#pragma once
// Breaks a Guarded value's lock as a section that throws inside it does, for tests of what its
// users do once the lock is poisoned.

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/result.hpp"

namespace halvex_core::test_support {

template <typename Guarded>
void poison(Guarded& guarded) {
  EXPECT_THROW(
      ignore_result(guarded.write([](auto&) -> int { throw std::runtime_error("broken"); }),
                    "the section throws"),
      std::runtime_error);
}

}  // namespace halvex_core::test_support

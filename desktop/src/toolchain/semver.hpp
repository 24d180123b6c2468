#pragma once
// Semantic versions as the toolchain reads them from node, npm and the adapter: a strict parser
// (MAJOR.MINOR.PATCH with optional pre-release and build parts, nothing else), the canonical text,
// a total order, and requirements made of ">=" and "<" comparators that must all hold.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/text_error.hpp"

namespace halvex_lib::toolchain::semver {

using halvex_core::Result;

// A version or requirement text that does not parse, with an English description of the fault.
using ParseError = halvex_core::base::TextError<struct SemverArea>;

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers without the "-"; empty when none
  std::string build;  // dot-separated identifiers without the "+"; empty when none

  // "22.14.0", "0.1.7-beta.1", "1.0.0+b.5".
  [[nodiscard]] std::string to_string() const;

  // Equality over all five parts.
  friend bool operator==(const Version&, const Version&) = default;
  // Precedence (a pre-release comes before its release, identifiers compare numerically or by
  // ASCII), then build metadata as the last tie-break (none before some), so the order is total
  // and agrees with ==.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// Precedence alone: build metadata does not count ("1.0.0+a" and "1.0.0+b" are equivalent).
[[nodiscard]] std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Parses exactly one version: no "v" prefix, no blanks, no leading zeros in numbers, numbers
// within 64 bits, no empty identifiers. The error is an English description of the first fault,
// for instance "invalid leading zero in minor version number".
[[nodiscard]] Result<Version, ParseError> parse(std::string_view text);

struct Comparator {
  enum class Op { GreaterEqual, Less };
  Op op = Op::GreaterEqual;
  Version version;

  friend bool operator==(const Comparator&, const Comparator&) = default;
};

struct VersionReq {
  std::vector<Comparator> comparators;

  // Every comparator holds by precedence, and a version with a pre-release matches only when one
  // comparator names the same MAJOR.MINOR.PATCH with a pre-release of its own (so ">=0.1.6, <0.2.0"
  // refuses 0.1.8-beta.1).
  [[nodiscard]] bool matches(const Version& version) const;

  friend bool operator==(const VersionReq&, const VersionReq&) = default;
};

// Parses comparators separated by "," (blanks around them allowed), each ">=" or "<" followed by
// a full version: ">=0.1.6, <0.2.0".
[[nodiscard]] Result<VersionReq, ParseError> parse_requirement(std::string_view text);

}  // namespace halvex_lib::toolchain::semver

#pragma once
// One complete check of the toolchain: Node.js, then npm and the adapter under that Node.js, turned
// into the status the page shows, the validated chain the commands run npm and the adapter with,
// and, when the selection changed, the document to save. Blocking (it runs candidates one after
// the other) and never failing: every problem becomes an issue and a state. It writes no file and
// keeps nothing between calls.

#include <optional>
#include <string>
#include <string_view>

#include "toolchain/discovery/search.hpp"
#include "toolchain/model/records.hpp"
#include "toolchain/validate/validators.hpp"

namespace halvex_lib::toolchain {

// What a resolution reads of the machine (environment, home, working directory, the common
// directories) and how long each candidate may run.
struct ResolveEnv {
  discovery::DiscoveryEnv discovery;
  ValidationLimits limits;
};

struct ResolveOutcome {
  ToolchainStatus status;
  // Present exactly when Node.js and npm both validated.
  SharedResolvedToolchain resolved;
  // The document to save; absent when the selection is the document's and it has a check time.
  std::optional<ToolchainDocument> document;
};

// Checks the toolchain for `document` (the service's document, load warning and protection). The
// warning comes back as the first issue. Paths in entries and messages show the home directory as
// "<HOME>"; paths in the new document are unmasked and absolute (a relative PATH hit such as
// "./node" is made absolute against the working directory of `env`, so that it names the same file
// at the next start).
[[nodiscard]] ResolveOutcome resolve(const ToolchainDocument& document,
                                     const std::optional<std::string>& warning, bool store_invalid,
                                     const ResolveEnv& env);

// The outcome of a check that could not run: the "checking" status carrying `failure`, no chain,
// no document.
[[nodiscard]] ResolveOutcome emergency_outcome(std::string_view failure);

}  // namespace halvex_lib::toolchain

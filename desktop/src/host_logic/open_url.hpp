#pragma once
// Which addresses the page may hand to the system's default handler: web, mail and telephone
// addresses only, so that a page can never start a program or open a local file.

#include <array>
#include <string_view>

namespace halvex_lib::host_logic {

// The address beginnings the rule below lets through, matched as written.
inline constexpr std::array<std::string_view, 4> kOpenableUrlPrefixes{"https://", "http://",
                                                                      "mailto:", "tel:"};

// True for "http://", "https://", "mailto:" or "tel:" followed by a letter, digit or underscore
// and at least one more character (not a line break). Schemes are matched as written.
bool is_openable_url(std::string_view url);

// The refusal the page gets for any other address.
inline constexpr std::string_view kUrlNotAllowedText = "url not allowed";

}  // namespace halvex_lib::host_logic

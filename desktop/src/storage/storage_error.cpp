#include "storage/storage_error.hpp"

#include <fmt/format.h>

namespace halvex_lib::storage {

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

std::string StorageError::display() const {
  struct Visitor {
    std::string operator()(const NoHome&) const { return "无法确定用户家目录"; }
    std::string operator()(const Os& os) const { return os_error_text(os.code); }
    std::string operator()(const Text& text) const { return text.text; }
  };
  return std::visit(Visitor{}, kind);
}

}  // namespace halvex_lib::storage

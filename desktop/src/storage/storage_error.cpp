#include "storage/storage_error.hpp"

#include "base/os_error.hpp"

namespace halvex_lib::storage {

std::string StorageError::display() const {
  struct Visitor {
    std::string operator()(const NoHome&) const { return "无法确定用户家目录"; }
    std::string operator()(const Os& os) const {
      return halvex_core::base::OsError::from_errno(os.code).display();
    }
    std::string operator()(const Text& text) const { return text.text; }
  };
  return std::visit(Visitor{}, kind);
}

}  // namespace halvex_lib::storage

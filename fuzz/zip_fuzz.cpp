// ZIP entry-name checks, and unpacking an archive from memory into a fresh
// folder: nothing may appear outside it and nothing may crash.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "updater/zip_extract.hpp"

using namespace parlour::updater;
namespace fs = std::filesystem;

namespace {

void check_parts(std::string_view name) {
  const auto parts = zip_entry_parts(name);
  if (!parts) return;
  for (const auto& part : *parts) {
    if (part.empty() || part == "." || part == ".." || part.find_first_of("/\\:") != std::string::npos) std::abort();
  }
}

const fs::path& work_folder() {
  // Never destroyed, so the exit handler can still use it.
  static const fs::path* folder = [] {
    std::string pattern = (fs::temp_directory_path() / "parlour-zip-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return new fs::path(pattern);
  }();
  static const int cleanup = std::atexit([] {
    std::error_code ec;
    fs::remove_all(*folder, ec);
  });
  (void)cleanup;
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_parts(std::string_view(reinterpret_cast<const char*>(data), size));

  const fs::path target = work_folder() / "t";
  fs::create_directory(target);
  (void)unpack_zip({data, size}, target, 1 << 20);
  for (const auto& entry : fs::directory_iterator(work_folder())) {
    if (entry.path() != target) std::abort();  // something escaped
  }
  fs::remove_all(target);
  return 0;
}

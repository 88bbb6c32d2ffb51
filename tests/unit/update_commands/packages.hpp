// Packages for the update tests: ZIP archives built in memory and a stand-in
// installer that records its arguments.
#pragma once

#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace parlour::update::fixtures {

// A ZIP archive in memory: (name, content) entries, stored.
inline std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& files) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_TRUNCATE, &error) : nullptr;
  if (!archive) throw std::runtime_error("zip: cannot create");
  zip_source_keep(source);
  for (const auto& [name, content] : files) {
    zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = data ? zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) throw std::runtime_error("zip: cannot add");
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip: cannot close");
  std::string out;
  if (zip_source_open(source) == 0) {
    char buffer[4096];
    zip_int64_t n;
    while ((n = zip_source_read(source, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    zip_source_close(source);
  }
  zip_source_free(source);
  return out;
}

// A stand-in for the NSIS installer: a shell script that writes each of
// its arguments on a line of `out`.
inline std::string recording_installer(const std::filesystem::path& out) {
  return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() + "'\n";
}

}  // namespace parlour::update::fixtures

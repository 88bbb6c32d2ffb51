/*
 * Unpacks a Zip archive held in memory into an existing folder, in two passes. list_entries()
 * first checks the name, kind, method and declared size of the entries, so a refused listing
 * leaves the folder untouched. unpack_zip() then walks the accepted list, opens folders level by
 * level from a descriptor and creates each file anew. Small owner types release handles on early
 * returns. A file cut short by an error is deleted, while files and folders finished before it
 * stay.
 */
#include "updater/zip_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <map>

namespace parlour::updater {
namespace {

constexpr std::uint8_t kFileAttributeDirectory = 0x10;
constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;

UpdaterError archive(std::string text) { return UpdaterError::ArchiveFailure(std::move(text)); }
UpdaterError invalid(std::string_view reason) { return archive("invalid Zip archive: " + std::string(reason)); }
UpdaterError unsupported(std::string_view reason) {
  return archive("unsupported Zip archive: " + std::string(reason));
}
UpdaterError io_error(int code) { return archive("i/o error: " + os_error_text(code)); }
UpdaterError too_large(std::uint64_t size, std::uint64_t limit) {
  return archive("decompressed size " + std::to_string(size) + " exceeds limit " + std::to_string(limit));
}

// The reader's text for a libzip error.
UpdaterError from_zip_error(zip_error_t* error, std::uint16_t method = 0) {
  const int code = zip_error_code_zip(error);
  switch (code) {
    case ZIP_ER_COMPNOTSUPP:
      return archive("compression method not supported: " + std::to_string(method));
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_MULTIDISK:
      return unsupported(zip_error_strerror(error));
    case ZIP_ER_NOPASSWD:
      return unsupported("password required to decrypt file");
    case ZIP_ER_WRONGPASSWD:
      return archive("provided password is incorrect");
    case ZIP_ER_MEMORY:
      return io_error(ENOMEM);
    case ZIP_ER_READ:
    case ZIP_ER_WRITE:
    case ZIP_ER_SEEK:
    case ZIP_ER_OPEN:
    case ZIP_ER_CLOSE:
    case ZIP_ER_TELL:
      // A system error carries an errno and is worded like the failures of our own calls;
      // otherwise libzip's text is used.
      if (zip_error_system_type(error) == ZIP_ET_SYS) return io_error(zip_error_code_system(error));
      return archive(std::string("i/o error: ") + zip_error_strerror(error));
    default:
      return invalid(zip_error_strerror(error));
  }
}

struct ZipCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  // Swapping hands the old descriptor to `other`, whose destructor closes it. In open_folders()
  // this is how each parent is closed once its child is open.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Deletes the file being unpacked unless it was completed.
struct PartialFile {
  int dir;
  const char* name;
  bool done = false;
  PartialFile(int d, const char* n) : dir(d), name(n) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (!done) ::unlinkat(dir, name, 0);
  }
};

// An entry that passed list_entries(). `parts` is never empty here, and `size` is the declared
// unpacked size, 0 for a folder or when none is declared.
struct Entry {
  zip_uint64_t index;
  std::vector<std::string> parts;
  bool folder;
  zip_uint64_t size;
  std::uint16_t method;
};

// Opens (creating when missing) each folder of `parts` below `root`, never
// following a link.
UpdaterResult<Fd> open_folders(int root, const std::vector<std::string>& parts, std::size_t count) {
  // Works on a duplicate, so the result owns its descriptor even when `count` is 0 and closing it
  // leaves `root` open.
  Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (dir.fd < 0) return io_error(errno);
  for (std::size_t i = 0; i < count; ++i) {
    // EEXIST also comes back for a file or a link of that name; the openat below then fails on it.
    if (::mkdirat(dir.fd, parts[i].c_str(), 0700) != 0 && errno != EEXIST) return io_error(errno);
    Fd next(::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return io_error(errno);
    dir = std::move(next);
  }
  return dir;
}

// write() may take less than asked: if 4096 of 65536 bytes go out, the loop continues with the
// other 61440. An interrupted call is repeated.
UpdaterResult<void> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Reads and checks every entry before anything is written.
UpdaterResult<std::vector<Entry>> list_entries(zip_t* za, std::uint64_t limit) {
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) return invalid("cannot read the central directory");
  std::vector<Entry> entries;
  std::map<std::vector<std::string>, bool> seen;  // parts -> is a folder
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0) return from_zip_error(zip_get_error(za));
    if ((st.valid & ZIP_STAT_NAME) == 0 || st.name == nullptr) return invalid("entry without a name");
    const std::string_view name = st.name;
    auto parts = zip_entry_parts(name);
    if (!parts) return invalid("invalid file path");

    bool folder = name.ends_with('/') || name.ends_with('\\');
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) != 0) {
      return from_zip_error(zip_get_error(za));
    }
    if (opsys == ZIP_OPSYS_UNIX) {
      // Unix keeps the file mode in the upper 16 bits: 0x81ED0000 gives octal 100755, whose type
      // part is a regular file. A type of 0 says nothing, so the name's trailing slash decides, as
      // it does for host systems not handled here.
      const auto type = (attributes >> 16) & S_IFMT;
      if (type == S_IFLNK) return unsupported("symbolic links are not supported");
      if (type == S_IFDIR) {
        folder = true;
      } else if (type == S_IFREG) {
        if (folder) return invalid("a regular file entry named as a folder");
      } else if (type != 0) {
        return unsupported("entry is neither a regular file nor a folder");
      }
    } else if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT) {
      if ((attributes & kFileAttributeReparsePoint) != 0) return unsupported("links are not supported");
      if ((attributes & kFileAttributeDirectory) != 0) folder = true;
    }
    // A missing size counts as 0, so unpack_zip() refuses such an entry as soon as it yields data.
    const zip_uint64_t size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    const std::uint16_t method = (st.valid & ZIP_STAT_COMP_METHOD) != 0 ? st.comp_method : ZIP_CM_STORE;
    if (folder && size != 0) return invalid("a folder entry with data");
    if (!folder && parts->empty()) return invalid("invalid file path");
    if (!folder && zip_compression_method_supported(method, 0) == 0) {
      return archive("compression method not supported: " + std::to_string(method));
    }
    if (folder && parts->empty()) continue;  // "./": the target itself
    const auto [it, added] = seen.emplace(*parts, folder);
    if (!added) {
      // A folder may be listed repeatedly, for example as "a/" and "./a/". A repeated file, or a
      // file and a folder with the same parts, is refused.
      if (folder && it->second) continue;
      return invalid("duplicate entry name");
    }
    // Testing `size` first keeps `limit - size` from wrapping, and `total` never passes the limit.
    // With limit 1000, total 700 and size 400, 700 > 600 refuses the entry and reports 1100; a sum
    // that would overflow is reported as UINT64_MAX.
    if (size > limit || total > limit - size) {
      return too_large(size > UINT64_MAX - total ? UINT64_MAX : total + size, limit);
    }
    total += size;
    entries.push_back(Entry{i, std::move(*parts), folder, size, method});
  }
  return entries;
}

}  // namespace

// Splits at both kinds of slash and drops empty and "." parts: "a/./b\c" gives a, b, c, and
// "a/../b" gives nothing. "./" gives an empty list, which is not a failure; the caller decides
// whether that is allowed.
std::optional<std::vector<std::string>> zip_entry_parts(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.front() == '/' || name.front() == '\\') return std::nullopt;
  // A colon can name a drive or a stream on Windows, and a NUL would cut the name short in the
  // c_str() calls.
  if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t pos = 0;
  // `pos` may equal the size after a trailing slash: "a/" yields "a", then one empty part that is
  // skipped before the loop ends.
  while (pos <= name.size()) {
    const std::size_t end = name.find_first_of("/\\", pos);
    const std::string_view part = name.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return parts;
}

UpdaterResult<void> unpack_zip(std::span<const std::uint8_t> archive_bytes, const std::filesystem::path& target,
                               std::uint64_t limit, const std::atomic<bool>* stop) {
  // Relaxed order is enough, as the flag is read for its own value alone.
  const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  static const std::uint8_t empty = 0;
  zip_error_t error;
  zip_error_init(&error);
  // An empty span may hold a null pointer, so a valid address stands in for it. The 0 leaves the
  // bytes with the caller; they must outlive `za`.
  zip_source_t* source = zip_source_buffer_create(archive_bytes.empty() ? &empty : archive_bytes.data(),
                                                  archive_bytes.size(), 0, &error);
  if (source == nullptr) {
    auto failure = from_zip_error(&error);
    zip_error_fini(&error);
    return failure;
  }
  std::unique_ptr<zip_t, ZipCloser> za(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!za) {
    // The archive takes the source over only when opening succeeds; on failure it is still ours to
    // free.
    zip_source_free(source);
    auto failure = from_zip_error(&error);
    zip_error_fini(&error);
    return failure;
  }
  zip_error_fini(&error);

  auto entries = list_entries(za.get(), limit);
  if (!entries.ok()) return std::move(entries).error();

  // The target must already exist as a folder. O_NOFOLLOW refuses a link in the last component of
  // the path only.
  Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.fd < 0) return io_error(errno);

  std::uint64_t written = 0;
  std::vector<char> buffer(1 << 16);
  for (const Entry& entry : *entries) {
    if (stopped()) return io_error(ECANCELED);
    // For a file the last part is its name: a/b/c opens two folders, or three if c is a folder.
    // The subtraction cannot wrap, since list_entries() lets no empty `parts` through.
    const std::size_t folders = entry.folder ? entry.parts.size() : entry.parts.size() - 1;
    auto dir = open_folders(root.fd, entry.parts, folders);
    if (!dir.ok()) return std::move(dir).error();
    if (entry.folder) continue;

    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(za.get(), entry.index, 0));
    if (!file) return from_zip_error(zip_get_error(za.get()), entry.method);
    // Mode 0700: an installer unpacked here is started as it stands.
    Fd out(::openat(dir->fd, entry.parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0700));
    if (out.fd < 0) return io_error(errno);
    // Made only after O_EXCL succeeded, so a file that was there before is never deleted. Declared
    // after `out` and `dir`, it is destroyed first, while the folder's descriptor is still open.
    PartialFile partial(dir->fd, entry.parts.back().c_str());
    // The declared sizes were checked against the limit; the data must not
    // outgrow them, whatever the compressed stream inflates to.
    zip_uint64_t entry_written = 0;
    while (true) {
      const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
      if (n < 0) return from_zip_error(zip_file_get_error(file.get()), entry.method);
      if (n == 0) break;
      if (stopped()) return io_error(ECANCELED);
      // `entry_written` never exceeds `entry.size`, so the subtraction cannot wrap. With 70000
      // declared, a first read of 65536 leaves 4464, and a further read of 5000 is refused before
      // it is written.
      if (static_cast<zip_uint64_t>(n) > entry.size - entry_written) {
        return invalid("entry holds more data than its declared size");
      }
      entry_written += static_cast<zip_uint64_t>(n);
      written += static_cast<std::uint64_t>(n);
      if (written > limit) return too_large(written, limit);
      auto wrote = write_all(out.fd, buffer.data(), static_cast<std::size_t>(n));
      if (!wrote.ok()) return wrote;
    }
    // Closed by hand because a write error may show only here. The descriptor is then cleared so
    // that the destructor does not close the number again.
    const int closed = ::close(out.fd);
    out.fd = -1;
    if (closed != 0) return io_error(errno);
    // The deleter would drop this result, so the file is released and closed here. `partial.done`
    // is still false, so a failure deletes the output.
    if (const int code = zip_fclose(file.release()); code != 0) {
      zip_error_t close_error;
      zip_error_init_with_code(&close_error, code);
      auto failure = from_zip_error(&close_error, entry.method);
      zip_error_fini(&close_error);
      return failure;
    }
    partial.done = true;
  }
  return {};
}

}  // namespace parlour::updater

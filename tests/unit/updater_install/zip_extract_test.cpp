/*
 * Exercises ZIP unpacking from the splitting of single entry names up to whole archives written to
 * disk. The fixture places the target folder inside a temporary outer folder, and most checks
 * compare the outer folder's complete listing, so a stray file beside the target shows up as well
 * as one inside it. Archives come from ZipBuilder; where libzip would not write the wanted defect,
 * helpers patch the finished bytes before unpacking.
 */
#include "updater/zip_extract.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace parlour::updater {
namespace {

using install_test::read_file;
using install_test::TempDir;
using install_test::ZipBuilder;
using Parts = std::vector<std::string>;

TEST(ZipEntryParts, Table) {
  // An empty list and nullopt mean different things: "./" is acceptable but names no part, while
  // "" is refused. Backslashes separate parts just like slashes. A ".." part is refused even where
  // the path would stay inside, as in "a/../b", yet "..." and "..a" are ordinary names. The last
  // name needs its explicit length 3, or it would end at the NUL and be plain "a".
  const std::vector<std::pair<std::string, std::optional<Parts>>> cases = {
      {"a", Parts{"a"}},
      {"a/b.exe", Parts{"a", "b.exe"}},
      {"a\\b", Parts{"a", "b"}},
      {"./a//b/", Parts{"a", "b"}},
      {"a/./b", Parts{"a", "b"}},
      {"...", Parts{"..."}},
      {"..a", Parts{"..a"}},
      {"a/", Parts{"a"}},
      {"./", Parts{}},
      {"", std::nullopt},
      {"..", std::nullopt},
      {"../x.exe", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a/..", std::nullopt},
      {"a/../b", std::nullopt},
      {"..\\x.exe", std::nullopt},
      {"a\\..\\..\\x", std::nullopt},
      {"/abs.exe", std::nullopt},
      {"\\abs.exe", std::nullopt},
      {"C:x.exe", std::nullopt},
      {"C:\\x.exe", std::nullopt},
      {"a:stream", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  // PrintToString makes the embedded NUL visible in a failure message.
  for (const auto& [name, parts] : cases) EXPECT_EQ(zip_entry_parts(name), parts) << testing::PrintToString(name);
}

// Each test gets its own outer folder with an empty target in it. Tests that unpack several
// archives can call fresh() to drop what an earlier one left.
class UnpackZip : public testing::Test {
 protected:
  TempDir outer;  // the target sits inside, so escapes would land here
  // The initialiser reads outer, so this member has to stay declared after it.
  std::filesystem::path target = outer.path() / "target";
  void SetUp() override { std::filesystem::create_directory(target); }
  void fresh() {
    std::filesystem::remove_all(target);
    std::filesystem::create_directory(target);
  }

  UpdaterResult<void> unpack(const std::vector<std::uint8_t>& archive, std::uint64_t limit = kMaxUnpackedSize) {
    return unpack_zip(archive, target, limit);
  }
};

// Covers parents that come only from a file's path: "deep/er" has no folder entry of its own, and
// "win" appears only through a backslash in a name. Both stored and deflated contents are used.
TEST_F(UnpackZip, UnpacksFilesAndFoldersInPlace) {
  const auto archive = ZipBuilder()
                           .file("setup.exe", "MZ installer", /*compress=*/true)
                           .folder("docs/")
                           .file("docs/readme.txt", "hello")
                           .file("deep/er/x.bin", std::string(5000, 'x'), true)
                           .file("win\\style.txt", "back")
                           .build();
  ASSERT_TRUE(unpack(archive).ok());
  EXPECT_EQ(read_file(target / "setup.exe"), "MZ installer");
  EXPECT_EQ(read_file(target / "docs/readme.txt"), "hello");
  EXPECT_EQ(read_file(target / "deep/er/x.bin"), std::string(5000, 'x'));
  EXPECT_EQ(read_file(target / "win/style.txt"), "back");
  // ZipBuilder records files with mode 0644, so the owner's execute bit cannot have come from the
  // archive; unpacking has to set it.
  EXPECT_EQ(std::filesystem::status(target / "setup.exe").permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  EXPECT_EQ(outer.tree(), (std::vector<std::string>{"target/", "target/deep/", "target/deep/er/",
                                                    "target/deep/er/x.bin", "target/docs/", "target/docs/readme.txt",
                                                    "target/setup.exe", "target/win/", "target/win/style.txt"}));
}

// Some cases put a valid ok.txt before the bad entry. The target must still be empty afterwards,
// so one refused entry costs the whole archive, including entries that precede it. That is also
// why the cases can share one target without clearing it.
TEST_F(UnpackZip, RefusedEntriesWriteNothingAnywhere) {
  struct Case {
    std::string name;
    ZipBuilder archive;
    std::string expected;
  };
  const std::string bad_path = "invalid Zip archive: invalid file path";
  const std::vector<Case> cases = {
      {"dot-dot", ZipBuilder().file("ok.txt", "1").file("../x.exe", "MZ"), bad_path},
      {"dot-dot deeper", ZipBuilder().file("a/../../x", "MZ"), bad_path},
      {"absolute", ZipBuilder().file("/abs.exe", "MZ"), bad_path},
      {"backslash dot-dot", ZipBuilder().file("..\\x.exe", "MZ"), bad_path},
      {"drive", ZipBuilder().file("C:x.exe", "MZ"), bad_path},
      {"symlink", ZipBuilder().file("ok.txt", "1").symlink("link", "/"),
       "unsupported Zip archive: symbolic links are not supported"},
      {"through a symlink", ZipBuilder().symlink("link", "..").file("link/x.exe", "MZ"),
       "unsupported Zip archive: symbolic links are not supported"},
      {"fifo", ZipBuilder().special("pipe", S_IFIFO),
       "unsupported Zip archive: entry is neither a regular file nor a folder"},
      {"device", ZipBuilder().special("dev", S_IFCHR),
       "unsupported Zip archive: entry is neither a regular file nor a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = unpack(c.archive.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), UpdaterError::Kind::ArchiveFailure);
    EXPECT_EQ(result.error().message(), c.expected);
    // Listing outer rather than target also catches a file such as "../x.exe" landing next to the
    // target.
    EXPECT_EQ(outer.tree(), std::vector<std::string>{"target/"});
  }
}

// The limit applies to the total, not to each entry: 600 + 600 gives 1200 and fails at 1000
// although both files fit alone. Exactly 1000 bytes still passes, so the bound is inclusive.
TEST_F(UnpackZip, UnpackedSizeIsCapped) {
  auto one = unpack(ZipBuilder().file("big.exe", std::string(2000, 'z'), true).build(), 1000);
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error().message(), "decompressed size 2000 exceeds limit 1000");
  auto sum = unpack(ZipBuilder().file("a", std::string(600, 'a')).file("b", std::string(600, 'b')).build(), 1000);
  ASSERT_FALSE(sum.ok());
  EXPECT_EQ(sum.error().message(), "decompressed size 1200 exceeds limit 1000");
  // Checked before the successful unpack below, which would add a file to the listing.
  EXPECT_EQ(outer.tree(), std::vector<std::string>{"target/"});
  EXPECT_TRUE(unpack(ZipBuilder().file("a", std::string(1000, 'a')).build(), 1000).ok());
}

// Byte surgery on archives libzip would not write.
void replace_all(std::vector<std::uint8_t>& bytes, std::string_view from, std::string_view to) {
  // Equal lengths keep the offsets and length fields in the archive valid, so the replaced text is
  // the only change.
  ASSERT_EQ(from.size(), to.size());
  // The scan does not stop at the first match, because an entry name occurs in both the local
  // header and the central directory and the two must agree.
  for (std::size_t i = 0; i + from.size() <= bytes.size(); ++i) {
    if (std::equal(from.begin(), from.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) {
      std::copy(to.begin(), to.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

TEST_F(UnpackZip, DamagedArchivesAreArchiveErrors) {
  {
    SCOPED_TRACE("not an archive");
    // Starts with the signature of a local file header, so the first four bytes alone do not give
    // it away.
    const auto result = unpack(install_test::bytes_of("PK\x03\x04 this is not a zip archive at all"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), UpdaterError::Kind::ArchiveFailure);
    EXPECT_TRUE(result.error().message().starts_with("invalid Zip archive: ")) << result.error().message();
  }
  {
    SCOPED_TRACE("checksum");
    auto archive = ZipBuilder().file("setup.exe", "MZ original data").build();
    // The entry is stored uncompressed, so its text can be found as is. The recorded CRC still
    // belongs to "original" and no longer matches.
    replace_all(archive, "original", "tampered");
    const auto result = unpack(archive);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().message().starts_with("invalid Zip archive: ")) << result.error().message();
    // The entry that failed leaves no file behind.
    EXPECT_EQ(outer.tree(), std::vector<std::string>{"target/"});
  }
  {
    SCOPED_TRACE("duplicate names");
    fresh();
    // The archive is built with two distinct names of five characters each, then one is renamed
    // into the other.
    auto archive = ZipBuilder().file("a.exe", "one").file("b.exe", "two").build();
    replace_all(archive, "b.exe", "a.exe");
    const auto result = unpack(archive);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "invalid Zip archive: duplicate entry name");
    EXPECT_EQ(outer.tree(), std::vector<std::string>{"target/"});
  }
  {
    SCOPED_TRACE("a file and a folder of the same name");
    // The names differ, so this is no duplicate: "a" would have to be a file and also the folder
    // holding "b". The conflict surfaces from the file system, hence an i/o error.
    const auto result = unpack(ZipBuilder().file("a", "x").file("a/b", "y").build());
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().message().starts_with("i/o error: ")) << result.error().message();
  }
}

// Rewrites the uncompressed size of entry `name` in its local and central headers.
void declare_size(std::vector<std::uint8_t>& bytes, std::string_view name, std::uint32_t size) {
  // ZIP fields are little-endian: the bytes 08 00 read as 8, the length of "lies.exe".
  auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(bytes[at] | bytes[at + 1] << 8); };
  auto matches = [&](std::size_t at) {
    return at + name.size() <= bytes.size() &&
           std::equal(name.begin(), name.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  };
  int patched = 0;
  // 46 bytes is the fixed part of a central header, the longer of the two kinds, so the
  // fixed-offset reads below stay inside the buffer.
  for (std::size_t i = 0; i + 46 <= bytes.size(); ++i) {
    if (bytes[i] != 'P' || bytes[i + 1] != 'K') continue;
    std::size_t field = 0;
    // A local header has the name length at offset 26, the name at 30 and the uncompressed size at
    // 22.
    if (bytes[i + 2] == 3 && bytes[i + 3] == 4 && u16(i + 26) == name.size() && matches(i + 30)) field = i + 22;
    // A central header has the name length at offset 28, the name at 46 and the uncompressed size
    // at 24.
    if (bytes[i + 2] == 1 && bytes[i + 3] == 2 && u16(i + 28) == name.size() && matches(i + 46)) field = i + 24;
    if (field == 0) continue;
    // Writes the low byte first: 239 becomes EF 00 00 00.
    for (int b = 0; b < 4; ++b) bytes[field + b] = static_cast<std::uint8_t>(size >> (8 * b));
    ++patched;
  }
  // One local and one central header must have been changed. Otherwise the two sizes would
  // disagree, or the archive would still be truthful.
  ASSERT_EQ(patched, 2);
}

// The false size cannot be seen before the data is read, so unlike a refused name this failure
// comes midway. first.txt stays, the partial lies.exe is removed, and after.txt is not reached.
TEST_F(UnpackZip, EntryLongerThanDeclaredStopsAndLeavesNoPartialFile) {
  struct Case {
    std::string name;
    bool compress;
    std::size_t real_size;
    std::uint32_t declared;
  };
  // The first entry inflates to 4194304 bytes against a declared 239; the second covers a declared
  // size of zero with stored data.
  const std::vector<Case> cases = {
      {"deflated 4 MiB declared as 239 bytes", true, 4u << 20, 239},
      {"stored 1000 bytes declared empty", false, 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    auto archive = ZipBuilder()
                       .file("first.txt", "kept")
                       .file("lies.exe", std::string(c.real_size, '\0'), c.compress)
                       .file("after.txt", "never")
                       .build();
    declare_size(archive, "lies.exe", c.declared);
    const auto result = unpack(archive);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), UpdaterError::Kind::ArchiveFailure);
    EXPECT_EQ(result.error().message(), "invalid Zip archive: entry holds more data than its declared size");
    EXPECT_EQ(outer.tree(), (std::vector<std::string>{"target/", "target/first.txt"}));
    EXPECT_EQ(read_file(target / "first.txt"), "kept");
  }
}

TEST_F(UnpackZip, MissingTargetIsAnIoError) {
  // Calls unpack_zip directly because the fixture's helper would use the target that exists. A
  // missing target is reported, not created.
  const auto result = unpack_zip(ZipBuilder().file("a", "x").build(), outer.path() / "missing");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "i/o error: " + os_error_text(ENOENT));
}

}  // namespace
}  // namespace parlour::updater

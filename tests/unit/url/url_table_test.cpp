// Every row of the shared table: our parser must give Node's result, or the
// failure text the table names, or, on the few rows where Node departs from
// the URL Standard, the result the table gives as ours.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

using nlohmann::json;
namespace url = parlour::url;

// Turns a JSON table into one parameterized test per row. rows() loads the table once and hands it
// to the suite at the end, which names the tests after the row number and group; each test parses
// the input, against a base if there is one, and compares either the error text or the full
// record. A successful result is then serialized, parsed again and held to the same record. An
// unreadable table would leave the suite with no rows, so a separate test fails when the list is
// empty.
struct Row {
  std::string name;
  json data;
};

// Googletest finds this by argument-dependent lookup and uses it in failure output. dump() quotes
// the input and escapes control characters, so it stays on one line.
void PrintTo(const Row& row, std::ostream* os) { *os << row.data["input"].dump(); }

// Returns an empty list for a file that cannot be opened, malformed JSON or a table without
// "rows". The false argument makes the parser return a discarded value instead of throwing.
std::vector<Row> load_rows() {
  std::vector<Row> rows;
  std::ifstream in(PARLOUR_URL_TABLE);
  if (!in) return rows;
  json table = json::parse(in, nullptr, false);
  if (table.is_discarded() || !table.contains("rows")) return rows;
  for (const auto& r : table["rows"]) {
    std::string name = "row" + std::to_string(rows.size()) + "_";
    // Test names may hold only letters, digits and underscores, and must be unique; the index
    // takes care of the latter. Group "a-b" in the third row gives "row2_a_b". The cast is needed
    // because isalnum is undefined for negative char values.
    for (char c : r["group"].get<std::string>()) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    rows.push_back({name, r});
  }
  return rows;
}

const std::vector<Row>& rows() {
  static const std::vector<Row> r = load_rows();
  return r;
}

std::optional<std::string> opt_string(const json& j) {
  if (j.is_null()) return std::nullopt;
  return j.get<std::string>();
}

void expect_record(const url::Url& u, const json& want) {
  EXPECT_EQ(u.href(), want["href"].get<std::string>());
  EXPECT_EQ(u.scheme, want["scheme"].get<std::string>());
  EXPECT_EQ(u.username, want["username"].get<std::string>());
  EXPECT_EQ(u.password, want["password"].get<std::string>());
  EXPECT_EQ(u.host, opt_string(want["host"]));
  std::optional<std::uint16_t> port;
  if (!want["port"].is_null()) port = want["port"].get<std::uint16_t>();
  EXPECT_EQ(u.port, port);
  EXPECT_EQ(u.path, want["path"].get<std::string>());
  EXPECT_EQ(u.query, opt_string(want["query"]));
  EXPECT_EQ(u.fragment, opt_string(want["fragment"]));
  EXPECT_EQ(u.origin(), want["origin"].get<std::string>());
}

class UrlTable : public testing::TestWithParam<Row> {};

TEST(UrlTableFile, LoadsWithRows) {
  ASSERT_FALSE(rows().empty()) << "cannot read " << PARLOUR_URL_TABLE;
}

TEST_P(UrlTable, AgreesWithNode) {
  const json& row = GetParam().data;
  const std::string input = row["input"].get<std::string>();
  SCOPED_TRACE("input: " + json(input).dump() + (row.contains("base") ? " base: " + row["base"].dump() : ""));

  std::optional<url::Url> base;
  if (row.contains("base")) {
    auto b = url::parse(row["base"].get<std::string>());
    ASSERT_TRUE(b.ok()) << b.error().text;
    // Copied out because b ends with this block, while the parse below takes a pointer to the
    // base.
    base = *b;
  }
  auto got = url::parse(input, base ? &*base : nullptr);

  const json& want = row.contains("ours") ? row["ours"] : row["node"];
  if (want.contains("error") || want.contains("failure")) {
    ASSERT_FALSE(got.ok()) << "parsed as " << got->href();
    // An "error" inside the expected result is the text itself. A "failure" only says that parsing
    // fails, and the text then comes from the row's own "error".
    const std::string text = want.contains("error") ? want["error"].get<std::string>() : row["error"].get<std::string>();
    EXPECT_EQ(got.error().text, text);
    return;
  }
  ASSERT_TRUE(got.ok()) << got.error().text;
  expect_record(*got, want);

  // The serialization reads back as the same URL.
  auto again = url::parse(got->href());
  ASSERT_TRUE(again.ok()) << again.error().text;
  expect_record(*again, want);
}

INSTANTIATE_TEST_SUITE_P(Shared, UrlTable, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace

// The simulator's options are written once, in the parser's table; the README and the manual
// page describe them by hand. These tests hold the two documents to that table: every option
// listed with its value's name, nothing listed that the parser does not take.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tools/sim/options.h"

namespace {

std::string readSource(const std::string& relative) {
  std::ifstream in(std::string(TK_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return {std::istreambuf_iterator<char>(in), {}};
}

// The text between the line that starts with `first` and the next line that starts with
// `next` (or the end).
std::string section(const std::string& text, const std::string& first, const std::string& next) {
  const size_t begin = text.find("\n" + first);
  if (begin == std::string::npos) {
    ADD_FAILURE() << "no section " << first;
    return {};
  }
  const size_t end = text.find("\n" + next, begin + 1);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// "--name VALUE" (or "--name") for every match of `pattern`, whose groups 1 and 2 are the
// name and the optional value, sorted so that a duplicate shows.
std::vector<std::string> optionsIn(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[2].matched ? (*it)[1].str() + " " + (*it)[2].str() : (*it)[1].str());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> tableOptions() {
  std::vector<std::string> table;
  for (const sim::OptionInfo& option : sim::optionTable()) {
    table.push_back(option.value.empty()
                        ? std::string(option.name)
                        : std::string(option.name) + " " + std::string(option.value));
  }
  std::sort(table.begin(), table.end());
  return table;
}

// Roff text as a reader sees it: font changes dropped, "\-" a plain minus.
std::string plainRoff(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

const std::regex kOptionWithValue(R"((--[a-z][a-z-]*)(?:[ "]+([A-Z][A-Z,.]*))?)");

TEST(OptionDocs, TheTableHasEveryOptionOnceAndTheHelpListsItInEachLanguage) {
  const std::vector<std::string> table = tableOptions();
  EXPECT_EQ(std::adjacent_find(table.begin(), table.end()), table.end());
  for (const char* option : {"--model ID", "--eeprom FILE", "--no-pace", "--help"}) {
    EXPECT_NE(std::find(table.begin(), table.end(), option), table.end()) << option;
  }
  for (const sim::Language language : {sim::Language::English, sim::Language::Chinese}) {
    const std::string help = sim::usage(language);
    EXPECT_EQ(optionsIn(help, kOptionWithValue), table) << help;
  }
}

TEST(OptionDocs, TheReadmeListsExactlyTheTablesOptions) {
  const std::string simulator =
      section(readSource("README.md"), "## The simulator: `tk4d9p-sim`", "## ");
  // The synopsis: "[--model ID] [--no-pace] ..." in the code block.
  const size_t fence = simulator.find("```");
  const size_t fenceEnd = simulator.find("```", fence + 3);
  ASSERT_NE(fenceEnd, std::string::npos);
  const std::string synopsis = simulator.substr(fence, fenceEnd - fence);
  EXPECT_EQ(optionsIn(synopsis, std::regex(R"(\[(--[a-z][a-z-]*)(?: ([^\]]+))?\])")),
            tableOptions())
      << synopsis;
  // The table: "| `--status WORD`, `--error-code N` | ..." rows.
  std::string rows;
  std::smatch cell;
  for (auto it = simulator.cbegin();
       std::regex_search(it, simulator.cend(), cell, std::regex(R"(\n\| ([^|]*`--[^|]*) \|)"));
       it = cell[0].second) {
    rows += cell[1].str() + "\n";
  }
  EXPECT_EQ(optionsIn(rows, std::regex(R"(`(--[a-z][a-z-]*)(?: ([^`]+))?`)")), tableOptions())
      << rows;
}

TEST(OptionDocs, TheManualPageListsExactlyTheTablesOptions) {
  const std::string page = readSource("packaging/tk4d9p-sim.1");
  const std::string synopsis = plainRoff(section(page, ".SH SYNOPSIS", ".SH "));
  EXPECT_EQ(optionsIn(synopsis, kOptionWithValue), tableOptions()) << synopsis;
  // Each option's paragraph opens with ".TP" and a line ".B --flag" or ".BI --name " VALUE"".
  const std::string options = plainRoff(section(page, ".SH OPTIONS", ".SH "));
  std::string heads;
  std::smatch head;
  for (auto it = options.cbegin();
       std::regex_search(it, options.cend(), head, std::regex(R"(\n\.TP\n\.BI? ([^\n]*))"));
       it = head[0].second) {
    heads += head[1].str() + "\n";
  }
  EXPECT_EQ(optionsIn(heads, kOptionWithValue), tableOptions()) << heads;
}

}  // namespace

// The options both programs share: what the picker composes, the checker
// accepts, and its parser, its letters and the option table agree.
#include "common/option_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "picker/picker.h"
#include "scout/cli/options.h"
#include "scout/detect/signatures.h"

namespace {

bool InTable(std::string_view word) {
  return std::any_of(std::begin(scout::kOptionWords), std::end(scout::kOptionWords),
                     [word](const scout::OptionWord& w) { return w.word == word; });
}

TEST(OptionTable, EverySwitchThePickerComposesIsOneTheCheckerAccepts) {
  picker::LoadTables();
  for (int entry = picker::kFirstSwitch; entry <= picker::kEntries; ++entry) {
    const std::string& word = picker::tables.optionTexts[entry];
    EXPECT_TRUE(InTable(word)) << word;
    const scout::ParseResult parsed = scout::ParseCommandLine({word});
    EXPECT_EQ(parsed.error, "") << word;
    EXPECT_TRUE(parsed.options.patterns.empty()) << word << " taken for a file name";
  }
}

TEST(OptionTable, ThePickerComposesEverySwitchItShows) {
  // All the table's words but /Z, which the 80x25 help screen has no room for.
  picker::LoadTables();
  for (const scout::OptionWord& w : scout::kOptionWords) {
    if (w.what == scout::Switch::Archives) continue;
    bool offered = false;
    for (int entry = picker::kFirstSwitch; entry <= picker::kEntries; ++entry)
      offered = offered || picker::tables.optionTexts[entry] == w.word;
    EXPECT_TRUE(offered) << w.word;
  }
}

TEST(OptionTable, TheParserAcceptsEveryWordInEitherCaseAndLeadCharacter) {
  for (const scout::OptionWord& w : scout::kOptionWords) {
    std::string lower(w.word);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    lower[0] = '-';
    for (const std::string& word : {std::string(w.word), lower}) {
      scout::Options options;
      EXPECT_TRUE(scout::ParseOptionWord(word, options)) << word;
    }
  }
}

TEST(OptionTable, EveryPackerLetterHasItsWord) {
  for (char c = 'A'; c <= 'Z'; ++c) {
    const bool packer = scout::PackerFromLetter(c) != scout::Packer::None;
    EXPECT_EQ(InTable(std::string("/C") + c), packer) << "/C" << c;
  }
}

}  // namespace

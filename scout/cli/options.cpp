#include "scout/cli/options.h"

#include <sys/stat.h>

#include <cctype>
#include <optional>

#include "common/option_table.h"
#include "scout/base/dos_names.h"
#include "scout/base/escape.h"
#include "scout/report/unpack_output.h"

namespace scout {

namespace {

// What the checker tells apart, after the options in --help.
constexpr std::string_view kPackersTold =
    "DOS packers told: LZEXE, PKLITE, DIET, TINYPROG, SHRINK, WWPACK, UPX, EXEPACK,\n"
    "  AXE, execUtrix, aPACK, PMODE/W, DOS/32A, RNC ProPack (also in device drivers,\n"
    "  kernel images, DOS/4G, DOS/32A and PMODE/W LE, DOS/32A LC, DJGPP COFF).\n"
    "  Self-extracting ARJ, LHarc, LHA, ZIP, RAR, ZOO, LArc and ARX archives are\n"
    "  named as such, and neither /C nor /U lists them.  Protection is not\n"
    "  compression: /C lists a protected program only where it is also packed.\n"
    "PE packers told: UPX, WWPACK32, Petite, FSG, ASPack, MEW, Upack, PESpin,\n"
    "  NsPack, MPRESS, PECompact, kkrunchy, Crinkler (section names, entry-point\n"
    "  code, header layout).  A program with no packer's signature but nearly all\n"
    "  high-entropy data in a packer's shape (stub at the end, no relocations,\n"
    "  entry in a writable code section, PE header in the MZ header, no sections)\n"
    "  is \"compressed (packer not identified)\"; /V shows the evidence.\n";

// The rest of --help: what a script needs, and where the whole story is.
constexpr std::string_view kStatusesAndEnvironment =
    "Long options, in any case: --archives (as /Z), --help, --version;\n"
    "  --json (JSON Lines: an object a listed file, then the totals),\n"
    "  --files-from FILE (more names, one a line; - for standard input),\n"
    "  --null (those names end in NUL), --no-progress.\n"
    "Exit status: 0 something listed, 1 nothing matched, 2 usage error,\n"
    "  3 the listing could not be written, 4 something could not be read or a\n"
    "  name named nothing (4 wins over 0 and 1); 141 when the reader of the\n"
    "  output went away.\n"
    "Environment: PAKSCOUT_READERS, how many files are read at once (1 to 256;\n"
    "  default 32, whatever the processors; another value is warned of and the\n"
    "  default used).\n"
    "Full manual: man pakscout (in the source tree: man -l scout/pakscout.1).\n";

// Option words are one or two letters; a typo adds one at most.
constexpr std::size_t kLongestOptionWord = 3;

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// The option words that turn one thing on, and those that choose the sort.
struct FlagSwitch {
  Switch what;
  bool Options::*flag;
};
constexpr FlagSwitch kFlagSwitches[] = {
    {Switch::All, &Options::all},
    {Switch::Compressed, &Options::compressed},
    {Switch::Uncompressed, &Options::uncompressed},
    {Switch::Misnamed, &Options::misnamed},
    {Switch::Exepack, &Options::exepack},
    {Switch::TotalsOnly, &Options::totalsOnly},
    {Switch::Recurse, &Options::recurse},
    {Switch::Pause, &Options::pause},
    {Switch::Verbose, &Options::verbose},
    {Switch::Redirect, &Options::redirect},
    {Switch::Archives, &Options::archives},
};
struct SortSwitch {
  Switch what;
  SortKey key;
};
constexpr SortSwitch kSortSwitches[] = {
    {Switch::SortByDate, SortKey::Date},
    {Switch::SortByName, SortKey::Name},
    {Switch::SortBySize, SortKey::Size},
};

// /Cx: compressed by the packer of that letter only.
bool ApplyCompressedBy(char letter, Options& opt) {
  const Packer p = PackerFromLetter(letter);
  if (p == Packer::None) return false;
  opt.compressed = true;
  opt.only.set(static_cast<std::size_t>(p));
  if (p == Packer::Exepack) opt.exepack = true;
  return true;
}

// One option word without its lead character: "C", "CL", "S", ...
bool ApplySegment(std::string_view seg, Options& opt) {
  const OptionWord* found = nullptr;
  for (const OptionWord& w : kOptionWords)
    if (SameWord(w.word.substr(1), seg)) found = &w;
  if (!found) return false;
  if (found->what == Switch::CompressedBy) return ApplyCompressedBy(seg[1], opt);
  for (const FlagSwitch& f : kFlagSwitches) {
    if (f.what == found->what) {
      opt.*f.flag = true;
      return true;
    }
  }
  for (const SortSwitch& s : kSortSwitches) {
    if (s.what == found->what) {
      opt.sort = s.key;
      return true;
    }
  }
  return false;
}

// "/Q", "/CLL", "/?", "/C/Q": the shape of option words, so a word like it
// that names nothing is more likely a mistyped option than a path.
bool LooksLikeOptions(std::string_view word) {
  if (word.size() < 2 || word[0] != '/') return false;
  std::size_t run = 0;
  for (std::size_t i = 1; i < word.size(); ++i) {
    const char c = word[i];
    if (c == '/') {
      if (run == 0) return false;
      run = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '?') {
      if (++run > kLongestOptionWord) return false;
    } else {
      return false;
    }
  }
  return run > 0;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool ParseOptionWord(std::string_view word, Options& opt) {
  if (word.size() < 2 || (word[0] != '/' && word[0] != '-')) return false;
  Options trial = opt;
  std::size_t i = 0;
  while (i < word.size()) {
    if (word[i] != '/' && word[i] != '-') return false;
    std::size_t next = word.find_first_of("/-", i + 1);
    if (next == std::string_view::npos) next = word.size();
    if (!ApplySegment(word.substr(i + 1, next - i - 1), trial)) return false;
    i = next;
  }
  opt = trial;
  return true;
}

namespace {

// Options that cannot go together; "" when they can.
std::string WhyOptionsClash(const Options& o) {
  if (o.compressed && o.uncompressed) return "/C and /U cannot be used together";
  if (o.nullSeparated && o.filesFrom.empty()) return "--null is for --files-from";
  if (o.misnamed)
    for (const auto& s : o.patterns)
      if (HasWildcards(s))
        return "/M accepts no wildcards ('" + EscapeName(s) + "'); name files or folders";
  return "";
}

}  // namespace

namespace {

// The long options that set one thing, in any case.
struct LongFlag {
  std::string_view word;
  bool Options::*flag;
  bool value;
};
constexpr LongFlag kLongFlags[] = {
    {"--help", &Options::help, true},          {"--version", &Options::version, true},
    {"--archives", &Options::archives, true},  {"--json", &Options::json, true},
    {"--null", &Options::nullSeparated, true}, {"--no-progress", &Options::progress, false},
};

bool ApplyLongFlag(std::string_view a, Options& o) {
  for (const LongFlag& f : kLongFlags) {
    if (SameWord(a, f.word)) {
      o.*f.flag = f.value;
      return true;
    }
  }
  return false;
}

// Each Take below: nothing when the word is not its kind, else why it is
// wrong ("" when it is right).

// --files-from FILE or --files-from=FILE; `i` moves past a separate FILE.
std::optional<std::string> TakeFilesFrom(const std::vector<std::string>& args, std::size_t& i,
                                         Options& o) {
  constexpr std::string_view kWord = "--files-from";
  const std::string& a = args[i];
  if (SameWord(a, kWord) && i + 1 < args.size()) {
    o.filesFrom = args[++i];
  } else if (a.size() > kWord.size() && a[kWord.size()] == '=' &&
             SameWord(std::string_view(a).substr(0, kWord.size()), kWord)) {
    o.filesFrom = a.substr(kWord.size() + 1);
  } else if (!SameWord(a, kWord)) {
    return std::nullopt;
  }
  return o.filesFrom.empty() ? "--files-from needs a file (- for standard input)" : "";
}

// /X and /X:FOLDER stand alone: a folder may hold any character.
std::optional<std::string> TakeUnpack(const std::string& a, Options& o) {
  if (a.size() < 2 || (a[0] != '/' && a[0] != '-') || Upper(a[1]) != 'X' ||
      (a.size() != 2 && a[2] != ':'))
    return std::nullopt;
  if (a.size() == 3)
    return "/X: names no folder; write /X alone for " + std::string(kDefaultUnpackFolder);
  o.unpack = true;
  o.unpackFolder = a.size() > 3 ? a.substr(3) : kDefaultUnpackFolder;
  return "";
}

// A word that is no option: a pattern, or a mistyped option.
std::string TakePattern(const std::string& a, Options& o) {
  if (!a.empty() && a[0] == '-') return "unknown option '" + EscapeName(a) + "'";
  if (LooksLikeOptions(a) && !Exists(a)) {
    const std::string shown = EscapeName(a);
    return "no file or folder " + shown + ", and no option " + shown;
  }
  // anything else, "/usr/bin" included, is a file pattern
  o.patterns.push_back(a);
  return "";
}

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  ParseResult r;
  Options& o = r.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (ApplyLongFlag(a, o) || ParseOptionWord(a, o)) continue;
    std::optional<std::string> why = TakeFilesFrom(args, i, o);
    if (!why) why = TakeUnpack(a, o);
    if (!why) why = TakePattern(a, o);
    if (!why->empty()) {
      r.error = *why;
      return r;
    }
  }
  if (!o.help && !o.version) r.error = WhyOptionsClash(o);
  return r;
}

std::string_view UsageText() {
  static const std::string text = [] {
    std::string t = std::string(kUsageLine) + "\n";
    for (const HelpLine& line : kHelpLines) t += std::string(line.CliText()) + "\n";
    return t + std::string(kPackersTold) + std::string(kStatusesAndEnvironment);
  }();
  return text;
}

std::string_view VersionText() { return "pakscout (pakpick) " PAKPICK_VERSION "\n"; }

std::string ShortUsage() {
  std::string text = std::string(kUsageLine) + "\nOptions:";
  for (const OptionWord& w : kOptionWords) text += " " + std::string(w.word);
  return text + " /X[:FOLDER]" + "\nTry 'pakscout --help' for more.\n";
}

}  // namespace scout

#include "options.h"

#include <sys/stat.h>

#include <cctype>

#include "escape.h"

namespace scout {

namespace {

constexpr std::string_view kUsage =
    "USAGE is:  PAKSCOUT {filespec}  {/option}  { > redirect filename}\n"
    "           [{filespec} can take wildcards]\n"
    "Listing options (can use - or / to start each option):\n"
    "  /A  -- All specified files (default is all .COM and .EXE files)\n"
    "  /C  -- Compressed files only; suboptions:\n"
    "         /CL = Lzexe  /CP = Pklite  /CD = Diet  /CU = execUtrix\n"
    "         /CX = leXem  /CS = Shrink  /CA = Axe   /CT = Tinyprog  /CE = Exepack\n"
    "  /U  -- Uncompressed files only\n"
    "  /M  -- Misnamed .COM and .EXE files only (no wildcards accepted)\n"
    "  /E  -- EXEPACK compression testing included (slows testing down)\n"
    "Sort options:                     Other options:\n"
    "  /D  -- by file Date/time          /T  -- Totals only displayed\n"
    "  /N  -- by file Name               /L  -- Loop through subdirectories\n"
    "  /S  -- by file Size (default)     /P  -- Pause after each 25 lines\n"
    "                                    /V  -- Verbose mode; shows file dates\n"
    "                                           and times\n"
    "                                    /R  -- Redirect mode; suppress most\n"
    "                                           banners and file info\n"
    "                                    /Z  -- Look inside archives and disk\n"
    "                                           images (also --archives); a\n"
    "                                           member is listed as\n"
    "                                           GAMES.ZIP:SETUP/INSTALL.EXE\n"
    "DOS packers told: LZEXE, PKLITE, DIET, TINYPROG, SHRINK, WWPACK, UPX, EXEPACK,\n"
    "  AXE, execUtrix, aPACK, PMODE/W, RNC ProPack (also in device drivers, kernel\n"
    "  images, DOS/4G and PMODE/W LE, DJGPP COFF).  Self-extracting ARJ, LHarc, LHA,\n"
    "  ZIP, RAR, ZOO, LArc and ARX archives are named as such, and neither /C nor /U\n"
    "  lists them.\n"
    "PE packers told: UPX, WWPACK32, Petite, FSG, ASPack, MEW, Upack, PESpin,\n"
    "  NsPack, MPRESS, PECompact (section names, entry-point code).  A program\n"
    "  with no packer's signature but nearly all high-entropy data in a packer's\n"
    "  shape (stub at the end, no relocations, entry in a writable code section)\n"
    "  is \"compressed (packer not identified)\"; /V shows the evidence.\n";

// Option words are one or two letters; a typo adds one at most.
constexpr std::size_t kLongestOptionWord = 3;

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// One option word without its lead character: "C", "CL", "S", ...
bool apply_segment(std::string_view seg, Options& opt) {
    if (seg.size() == 2 && upper(seg[0]) == 'C') {
        Packer p = packer_from_letter(seg[1]);
        if (p == Packer::None) return false;
        opt.compressed = true;
        opt.only.set(static_cast<std::size_t>(p));
        if (p == Packer::Exepack) opt.exepack = true;
        return true;
    }
    if (seg.size() != 1) return false;
    switch (upper(seg[0])) {
        case 'A': opt.all = true; return true;
        case 'C': opt.compressed = true; return true;
        case 'U': opt.uncompressed = true; return true;
        case 'M': opt.misnamed = true; return true;
        case 'E': opt.exepack = true; return true;
        case 'D': opt.sort = SortKey::Date; return true;
        case 'N': opt.sort = SortKey::Name; return true;
        case 'S': opt.sort = SortKey::Size; return true;
        case 'T': opt.totals_only = true; return true;
        case 'L': opt.recurse = true; return true;
        case 'P': opt.pause = true; return true;
        case 'V': opt.verbose = true; return true;
        case 'R': opt.redirect = true; return true;
        case 'Z': opt.archives = true; return true;
        default: return false;
    }
}

// "/Q", "/CLL", "/?", "/C/Q": the shape of option words, so a word like it
// that names nothing is more likely a mistyped option than a path.
bool looks_like_options(std::string_view word) {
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

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool parse_option_word(std::string_view word, Options& opt) {
    if (word.size() < 2 || (word[0] != '/' && word[0] != '-')) return false;
    Options trial = opt;
    std::size_t i = 0;
    while (i < word.size()) {
        if (word[i] != '/' && word[i] != '-') return false;
        std::size_t next = word.find_first_of("/-", i + 1);
        if (next == std::string_view::npos) next = word.size();
        if (!apply_segment(word.substr(i + 1, next - i - 1), trial)) return false;
        i = next;
    }
    opt = trial;
    return true;
}

bool has_wildcards(std::string_view spec) {
    std::size_t slash = spec.rfind('/');
    std::string_view last = slash == std::string_view::npos ? spec : spec.substr(slash + 1);
    return last.find_first_of("*?") != std::string_view::npos;
}

ParseResult parse_command_line(const std::vector<std::string>& args) {
    ParseResult r;
    Options& o = r.options;
    for (const std::string& a : args) {
        if (a == "--help") {
            o.help = true;
            continue;
        }
        if (a == "--archives") {
            o.archives = true;
            continue;
        }
        if (a == "--version") {
            o.version = true;
            continue;
        }
        if (parse_option_word(a, o)) continue;
        if (!a.empty() && a[0] == '-') {
            r.error = "unknown option '" + escape_name(a) + "'";
            return r;
        }
        if (looks_like_options(a) && !exists(a)) {
            const std::string shown = escape_name(a);
            r.error = "no file or folder " + shown + ", and no option " + shown;
            return r;
        }
        // anything else, "/usr/bin" included, is a file specification
        o.specs.push_back(a);
    }
    if (o.help || o.version) return r;
    if (o.compressed && o.uncompressed) {
        r.error = "/C and /U cannot be used together";
        return r;
    }
    if (o.misnamed) {
        for (const auto& s : o.specs) {
            if (has_wildcards(s)) {
                r.error = "/M accepts no wildcards ('" + escape_name(s) + "'); name files or folders";
                return r;
            }
        }
    }
    return r;
}

std::string_view usage_text() { return kUsage; }

std::string_view version_text() { return "pakscout (pakpick) " PAKPICK_VERSION "\n"; }

std::string short_usage() {
    return "USAGE is:  PAKSCOUT {filespec}  {/option}  { > redirect filename}\n"
           "Options: /A /C /CL /CP /CD /CU /CX /CS /CA /CT /CE /U /M /E /D /N /S /T /L /P /V /R /Z\n"
           "Try 'pakscout --help' for more.\n";
}

}  // namespace scout

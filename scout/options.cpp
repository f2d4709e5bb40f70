#include "options.h"

#include <sys/stat.h>

#include <cctype>

#include "escape.h"
#include "option_table.h"

namespace scout {

namespace {

// What the checker tells apart, after the options in --help.
constexpr std::string_view kPackersTold =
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

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// One option word without its lead character: "C", "CL", "S", ...
bool apply_segment(std::string_view seg, Options& opt) {
    const OptionWord* found = nullptr;
    for (const OptionWord& w : kOptionWords)
        if (same_word(w.word.substr(1), seg)) found = &w;
    if (!found) return false;
    switch (found->what) {
        case Switch::CompressedBy: {
            const Packer p = packer_from_letter(seg[1]);
            if (p == Packer::None) return false;
            opt.compressed = true;
            opt.only.set(static_cast<std::size_t>(p));
            if (p == Packer::Exepack) opt.exepack = true;
            return true;
        }
        case Switch::All: opt.all = true; return true;
        case Switch::Compressed: opt.compressed = true; return true;
        case Switch::Uncompressed: opt.uncompressed = true; return true;
        case Switch::Misnamed: opt.misnamed = true; return true;
        case Switch::Exepack: opt.exepack = true; return true;
        case Switch::SortByDate: opt.sort = SortKey::Date; return true;
        case Switch::SortByName: opt.sort = SortKey::Name; return true;
        case Switch::SortBySize: opt.sort = SortKey::Size; return true;
        case Switch::TotalsOnly: opt.totals_only = true; return true;
        case Switch::Recurse: opt.recurse = true; return true;
        case Switch::Pause: opt.pause = true; return true;
        case Switch::Verbose: opt.verbose = true; return true;
        case Switch::Redirect: opt.redirect = true; return true;
        case Switch::Archives: opt.archives = true; return true;
    }
    return false;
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

std::string_view usage_text() {
    static const std::string text = [] {
        std::string t = std::string(kUsageLine) + "\n";
        for (const HelpLine& line : kHelpLines) t += std::string(line.text) + "\n";
        return t + std::string(kPackersTold);
    }();
    return text;
}

std::string_view version_text() { return "pakscout (pakpick) " PAKPICK_VERSION "\n"; }

std::string short_usage() {
    std::string text = std::string(kUsageLine) + "\nOptions:";
    for (const OptionWord& w : kOptionWords) text += " " + std::string(w.word);
    return text + "\nTry 'pakscout --help' for more.\n";
}

}  // namespace scout

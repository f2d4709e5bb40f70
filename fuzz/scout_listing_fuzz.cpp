// libFuzzer entry for the listing: whatever the names and whatever the
// analyser quotes from a file, no line of the output holds a control
// byte, and a /R line keeps its fields apart.
//
// The first input byte picks the options; the rest, split at NUL bytes,
// is a file name, a folder name, a version text, a detail text and the
// file's bytes.  The lines are formed from rows made of these, and the
// whole program is run over a folder holding that file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scout/cli/cli_main.h"
#include "scout/report/listing.h"

namespace {

// Bytes a terminal acts on; tabs only where they part the /R fields.
void CheckText(const std::string& text, bool tabs) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c == '\t' && tabs)) continue;
    if (c < 0x20 || c == 0x7F) std::abort();
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
      std::abort();  // C1
  }
}

void CheckLine(const std::string& line, const scout::Options& opt) {
  if (line.find('\n') != std::string::npos) std::abort();
  CheckText(line, opt.redirect);
  if (opt.redirect) {
    const auto tabs = static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t'));
    if (tabs != (opt.verbose ? 3u : 2u)) std::abort();
  }
}

// A name the file system takes: no slash, no NUL, not "." or "..".
std::string FileName(std::string s) {
  for (char& c : s)
    if (c == '/') c = '_';
  if (s.empty() || s == "." || s == "..") s += "X";
  return s.substr(0, 200);
}

const std::filesystem::path& WorkDir() {
  static const std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/scout-listing-fuzz-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (!made) std::abort();
    return std::filesystem::path(made);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t sel = data[0];
  std::vector<std::string> parts(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0 && parts.size() < 5) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  parts.resize(5);

  scout::Options opt;
  opt.redirect = (sel & 1) != 0;
  opt.verbose = (sel & 2) != 0;
  opt.all = true;

  // the lines, from a row of hostile texts
  scout::Row row;
  row.name = parts[0];
  row.path = parts[1] + "/" + parts[0];
  row.haveStat = (sel & 4) != 0;
  row.verdict.kind =
      static_cast<scout::Kind>((sel >> 3) % (static_cast<int>(scout::Kind::Unreadable) + 1));
  row.verdict.packer = static_cast<scout::Packer>((sel >> 5) % scout::kPackerCount);
  row.verdict.version = parts[2];
  row.verdict.note = parts[3];
  row.verdict.detail = parts[3];
  const std::size_t w = scout::NameColumn({row});
  if (!opt.redirect) CheckLine(scout::HeadingLine(opt, w), opt);
  CheckLine(scout::FileLine(row, opt, w), opt);

  // the whole program over a folder holding the file
  const std::filesystem::path folder = WorkDir() / FileName(parts[1]);
  std::error_code ec;
  std::filesystem::remove_all(WorkDir(), ec);
  std::filesystem::create_directories(folder, ec);
  if (ec) return 0;
  {
    std::ofstream f(folder / FileName(parts[0]), std::ios::binary);
    f.write(parts[4].data(), static_cast<std::streamsize>(parts[4].size()));
  }
  std::vector<std::string> args{WorkDir().string(), "/A", "/L"};
  if (opt.redirect) args.push_back("/R");
  if (opt.verbose) args.push_back("/V");
  std::ostringstream out, err;
  scout::Terminal term;
  scout::CliMain(args, out, err, term);
  std::istringstream lines(out.str());
  for (std::string l; std::getline(lines, l);) {
    CheckText(l, opt.redirect);
    if (opt.redirect && l.find('\t') != std::string::npos) CheckLine(l, opt);
  }
  CheckText(err.str(), false);
  return 0;
}

// Every compressed verdict against the plain programs on this machine: the
// real DOS samples labelled plain, the nasm-built programs, loadlin.exe,
// the Windows programs and libraries of Debian's packages, ELF programs,
// and the DOS and Windows ones among them with data appended.  Every file is counted, every false
// positive named; the goal is none.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "scout/report/listing.h"
#include "tests/scout/samples.h"

namespace {

namespace fs = std::filesystem;
using scout::Packer;

struct Set {
  std::string what;
  std::vector<fs::path> files;
  std::string missing;  // why the set could not be measured, "" when it was
};

void AddDir(Set& s, const fs::path& dir, bool recurse = false) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  if (recurse) {
    for (const auto& e :
         fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec))
      if (e.is_regular_file(ec) && !e.is_symlink(ec)) s.files.push_back(e.path());
  } else {
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.is_regular_file(ec) && !e.is_symlink(ec)) s.files.push_back(e.path());
  }
}

Set RealPlain() {
  Set s{"real DOS samples labelled plain", {}, ""};
  const fs::path root = fs::path(REAL_DOS_SAMPLES).parent_path();
  for (const char* folder : {"real-dos", "real-dos-2"}) {
    const fs::path dir = root / folder;
    std::ifstream in(dir / "LABELS.tsv");
    if (!in) return {s.what, {}, (dir / "LABELS.tsv").string() + " is missing"};
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::vector<std::string> col;
      std::stringstream ss(line);
      for (std::string c; std::getline(ss, c, '\t');) col.push_back(c);
      if (col.size() >= 5 && col[4] == "none") s.files.push_back(dir / col[0]);
    }
  }
  return s;
}

// Plain programs with high-entropy data after their image, as programs
// carry it: resources or a packed data file read back at run time, debug
// information, an overlay bound to the program, an interpreter's dense
// image.  What follows the image is no part of the program that runs.
Set WithDataAppended(const sample::TempDir& t, const std::vector<fs::path>& programs) {
  Set s{"plain programs with high-entropy data appended", {}, ""};
  struct Tail {
    const char* what;
    const char* start;  // what the data starts with
    std::size_t size;
  };
  static const Tail kTails[] = {
      {"resources", "'RSRC'", 64 * 1024},
      {"debug", "'NB11'", 16 * 1024},    // CodeView information
      {"overlay", "'FBOV'", 40 * 1024},  // Borland's bound overlay
      {"image", "'BASIC'", 200 * 1024},  // an interpreter's dense image
  };
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  for (const fs::path& p : programs) {
    std::ifstream in(p, std::ios::binary);
    const sample::Bytes program((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    // a COM image is the whole file: nothing comes after it
    if (program.size() < 2 || program[0] != 'M' || program[1] != 'Z') continue;
    for (const Tail& tail : kTails) {
      using sample::operator+;
      sample::Bytes b = program + sample::Hex(tail.start);
      while (b.size() < program.size() + tail.size) b.push_back(next());
      const fs::path out = t / (p.stem().string() + "-" + tail.what + ".EXE");
      sample::WriteFile(out, b);
      s.files.push_back(out);
    }
  }
  if (s.files.empty()) s.missing = "no plain programs to append to";
  return s;
}

Set NasmPrograms(const sample::TempDir& t) {
  Set s{"nasm-built programs", {}, ""};
  if (!sample::HaveProgram("nasm")) return {s.what, {}, "nasm not installed (package nasm)"};
  for (const auto& e : fs::directory_iterator(SCOUT_TEST_DATA)) {
    if (e.path().extension() != ".asm") continue;
    const fs::path out = t / (e.path().stem().string() +
                              (e.path().stem().string().ends_with("com") ? ".COM" : ".EXE"));
    if (sample::RunShell("nasm -f bin '" + e.path().string() + "' -o '" + out.string() +
                         "' 2>/dev/null") == 0)
      s.files.push_back(out);
  }
  return s;
}

Set Loadlin(const sample::TempDir& t) {
  const fs::path gz = "/usr/lib/loadlin/loadlin.exe.gz";
  if (!fs::exists(gz)) return {"loadlin.exe", {}, "loadlin not installed (package loadlin)"};
  const fs::path out = t / "LOADLIN.EXE";
  if (sample::RunShell("gzip -dc " + gz.string() + " > '" + out.string() + "'") != 0)
    return {"loadlin.exe", {}, "gzip failed"};
  return {"loadlin.exe", {out}, ""};
}

Set ClamavPlain() {
  const fs::path dir = "/usr/share/clamav-testfiles";
  Set s{"clamav-testfiles' plain programs", {}, ""};
  if (!fs::exists(dir)) return {s.what, {}, "clamav-testfiles not installed"};
  // clam-fsg.exe is a plain program despite its name; the installers
  // carry their data after the image
  for (const char* f : {"clam.exe", "clam-fsg.exe", "clam-nsis.exe", "clam_IScab_ext.exe",
                        "clam_IScab_int.exe", "clam_ISmsi_ext.exe", "clam_ISmsi_int.exe"})
    if (fs::exists(dir / f)) s.files.push_back(dir / f);
  return s;
}

Set WindowsDirs(std::string what, std::vector<fs::path> dirs, std::string package, bool recurse) {
  Set s{std::move(what), {}, ""};
  for (const auto& d : dirs) AddDir(s, d, recurse);
  if (s.files.empty()) s.missing = "none found (package " + package + ")";
  return s;
}

std::vector<fs::path> MingwRuntimeDirs() {
  std::vector<fs::path> dirs;
  for (const char* triple : {"x86_64-w64-mingw32", "i686-w64-mingw32"}) {
    const fs::path base = fs::path("/usr/lib/gcc") / triple;
    std::error_code ec;
    if (fs::is_directory(base, ec))
      for (const auto& e : fs::directory_iterator(base, ec)) dirs.push_back(e.path());
  }
  return dirs;
}

TEST(PlainFiles, NoPackerEvidenceInPlainPrograms) {
  sample::TempDir t;
  std::vector<Set> sets;
  sets.push_back(RealPlain());
  sets.push_back(NasmPrograms(t));
  sets.push_back(Loadlin(t));
  sets.push_back(ClamavPlain());
  sets.push_back(WindowsDirs(
      "wine's Windows libraries and programs",
      {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/i386-linux-gnu/wine/i386-windows",
       "/usr/lib/wine/x86_64-windows", "/usr/lib/wine/i386-windows"},
      "libwine", false));
  sets.push_back(WindowsDirs("mingw-w64 runtime libraries", MingwRuntimeDirs(),
                             "gcc-mingw-w64-i686-win32-runtime", true));
  sets.push_back(WindowsDirs("ELF programs", {"/usr/bin"}, "coreutils", false));
  std::vector<fs::path> programs;
  for (const Set& s : sets)
    if (s.what != "ELF programs" && s.what.find("libraries") == std::string::npos)
      programs.insert(programs.end(), s.files.begin(), s.files.end());
  sets.push_back(WithDataAppended(t, programs));

  int measured = 0, falsePositives = 0;
  for (const Set& s : sets) {
    if (!s.missing.empty()) {
      std::cout << "[ skipped  ] " << s.what << ": " << s.missing << "\n";
      continue;
    }
    int files = 0, fp = 0;
    for (const fs::path& f : s.files) {
      const scout::Row row = scout::Examine(AT_FDCWD, f.string(), f.filename().string());
      if (row.verdict.kind == scout::Kind::Unreadable) continue;
      ++files;
      // named by a family or by the evidence, a plain file called packed
      if (row.verdict.Compressed()) {
        ++fp;
        ADD_FAILURE() << f << ": " << scout::Describe(row.verdict) << " [" << row.verdict.evidence
                      << "]";
      }
    }
    std::cout << "[ measured ] " << s.what << ": " << files << " files, " << fp
              << " called packed\n";
    measured += files;
    falsePositives += fp;
  }
  std::cout << "[ measured ] all: " << measured << " plain files, " << falsePositives
            << " false positives\n";
  if (measured == 0) GTEST_SKIP() << "no plain files to measure on this machine";
  EXPECT_EQ(falsePositives, 0);
}

}  // namespace

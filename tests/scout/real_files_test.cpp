// Real programs from Debian packages and from nasm, and agreement with
// libmagic wherever libmagic names a compressor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "listing.h"
#include "samples.h"

namespace {

namespace fs = std::filesystem;
using scout::Kind;
using scout::Packer;

scout::Verdict verdict_of(const fs::path& p, bool exepack = false) {
    scout::Options o;
    o.exepack = exepack;
    return scout::examine(AT_FDCWD, p.string(), p.filename().string(), o).verdict;
}

// nasm -f bin of a source in tests/scout/data
fs::path assemble(const sample::TempDir& t, const std::string& src, const std::string& out) {
    fs::path o = t / out;
    std::string cmd = "nasm -f bin " + (fs::path(SCOUT_TEST_DATA) / src).string() + " -o " + o.string() + " 2>&1";
    std::string log;
    EXPECT_EQ(sample::run_shell(cmd, &log), 0) << log;
    return o;
}

TEST(RealFiles, NasmProgramsAreUncompressed) {
    if (!sample::have_program("nasm")) GTEST_SKIP() << "nasm not installed";
    sample::TempDir t;
    struct N {
        const char* src;
        const char* out;
        Kind kind;
        bool misnamed;
    };
    const N cases[] = {
        {"hello_com.asm", "HELLO.COM", Kind::DosCom, false},
        {"hello_exe.asm", "HELLO.EXE", Kind::DosExe, false},
        {"hello_exe.asm", "REALLY.COM", Kind::DosExe, true},  // an EXE named .COM
        {"hello_com.asm", "REALLY.EXE", Kind::DosCom, true},  // a COM named .EXE
    };
    for (const auto& n : cases) {
        SCOPED_TRACE(n.out);
        fs::path p = assemble(t, n.src, n.out);
        scout::Verdict v = verdict_of(p, true);
        EXPECT_EQ(v.kind, n.kind) << scout::describe(v);
        EXPECT_EQ(v.packer, Packer::None);
        EXPECT_EQ(scout::misnamed(n.out, v), n.misnamed);
    }
}

TEST(RealFiles, LoadlinIsAnUncompressedExeWithOverlay) {
    const fs::path gz = "/usr/lib/loadlin/loadlin.exe.gz";
    if (!fs::exists(gz)) GTEST_SKIP() << "loadlin not installed";
    sample::TempDir t;
    ASSERT_EQ(sample::run_shell("gzip -dc " + gz.string() + " > " + (t / "LOADLIN.EXE").string()), 0);
    scout::Verdict v = verdict_of(t / "LOADLIN.EXE", true);
    EXPECT_EQ(v.kind, Kind::DosExe) << scout::describe(v);
    EXPECT_EQ(v.packer, Packer::None);
}

TEST(RealFiles, ClamavPeSamples) {
    const fs::path dir = "/usr/share/clamav-testfiles";
    if (!fs::exists(dir)) GTEST_SKIP() << "clamav-testfiles not installed";
    struct C {
        const char* file;
        Packer packer;
        const char* version;
    };
    const C cases[] = {
        {"clam.exe", Packer::None, ""},
        {"clam-upx.exe", Packer::Upx, "3.01"},
        {"clam.ea05.exe", Packer::Upx, "3.00"},
        {"clam-yc.exe", Packer::Upx, "3.01"},
        {"clam-wwpack.exe", Packer::Wwpack, "1.12"},
        {"clam-petite.exe", Packer::Petite, "2.x"},
        {"clam-aspack.exe", Packer::Aspack, "2.12"},
        {"clam-pespin.exe", Packer::Pespin, "1.1"},
        {"clam-mew.exe", Packer::Mew, "11"},            // PE header at 0x0C, inside the MZ header
        {"clam-upack.exe", Packer::Upack, "0.37-0.39"}, // PE header at 0x10
        {"clam-fsg.exe", Packer::None, ""},             // despite its name, a plain program
        {"clam-nsis.exe", Packer::None, ""},            // an installer: plain program, data after it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        scout::Verdict v = verdict_of(dir / c.file);
        EXPECT_EQ(v.kind, Kind::Pe) << scout::describe(v);
        EXPECT_EQ(v.packer, c.packer) << scout::describe(v);
        EXPECT_EQ(v.version, c.version);
    }
}

TEST(RealFiles, ElfProgramOnThisMachine) {
    scout::Verdict v = verdict_of("/bin/sh");
    EXPECT_EQ(v.kind, Kind::Elf);
    EXPECT_EQ(v.packer, Packer::None);
}

// Where libmagic names a compressor, we name the same one.
TEST(RealFiles, AgreesWithLibmagic) {
    if (!sample::have_program("file")) GTEST_SKIP() << "file not installed";
    const std::map<std::string, Packer> phrases = {
        {"LZEXE", Packer::Lzexe},      {"Self-extracting PKZIP archive", Packer::Pklite},
        {"diet compressed", Packer::Diet}, {"TinyProg compressed", Packer::Tinyprog},
        {"WWPACK compressed", Packer::Wwpack}, {"UPX compressed", Packer::Upx},
    };
    sample::TempDir t;
    std::vector<fs::path> files;
    for (const auto& c : sample::compressed_cases()) {
        sample::write_file(t / c.file, c.bytes);
        files.push_back(t / c.file);
    }
    if (fs::exists("/usr/share/clamav-testfiles"))
        for (const auto& e : fs::directory_iterator("/usr/share/clamav-testfiles"))
            if (e.path().extension() == ".exe") files.push_back(e.path());

    int agreed = 0;
    for (const auto& f : files) {
        std::string said;
        ASSERT_EQ(sample::run_shell("file -b '" + f.string() + "'", &said), 0);
        for (const auto& [phrase, packer] : phrases) {
            if (said.find(phrase) == std::string::npos) continue;
            SCOPED_TRACE(f.string() + ": " + said);
            EXPECT_EQ(verdict_of(f, true).packer, packer);
            ++agreed;
        }
    }
    // the LZEXE, PKLITE, DIET, TINYPROG, WWPACK and UPX samples carry the
    // marks libmagic knows
    EXPECT_GE(agreed, 6);
}

}  // namespace

// Archives and disk images: built here with the usual tools from the
// generated and the real samples, each member must get the verdict the
// same file gets on disk; hostile archives get a verdict or a message.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "archive_reader.h"
#include "listing.h"
#include "samples.h"

namespace {

namespace fs = std::filesystem;
using sample::Bytes;
using sample::operator+;

const fs::path kRealSamples = REAL_DOS_SAMPLES;

scout::AnalyseOptions options_for(std::string_view name) {
    scout::AnalyseOptions ao;
    ao.exepack = true;
    ao.com_name = scout::name_is_com(name);
    ao.exe_name = scout::name_is_exe(name);
    return ao;
}

// Everything a walk reported.
struct Walked {
    std::map<std::string, std::string> verdicts;  // member name -> verdict text
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, std::string>> failed;

    std::string failures() const {
        std::string s;
        for (const auto& [n, why] : failed) s += n + ": " + why + "\n";
        return s;
    }
};

class Collect final : public scout::ArchiveVisitor {
public:
    explicit Collect(Walked& w) : w_(w) {}
    bool wants(std::string_view) override { return true; }
    bool member(const scout::Member& m) override {
        w_.verdicts[m.name] = scout::describe(scout::analyse_member(m, options_for(m.stored)));
        return true;
    }
    void opened(const std::string& name) override { w_.opened.push_back(name); }
    void failed(const std::string& name, const std::string& why) override { w_.failed.emplace_back(name, why); }

private:
    Walked& w_;
};

Walked walk_file(const fs::path& p, const scout::ArchiveLimits& limits = {}) {
    Walked w;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << p;
    if (fd < 0) return w;
    struct stat st {};
    ::fstat(fd, &st);
    scout::FdSource src(fd, static_cast<std::uint64_t>(st.st_size));
    Collect c(w);
    scout::walk_archive(src, p.filename().string(), limits, c);
    ::close(fd);
    return w;
}

std::string disk_verdict(const fs::path& p) {
    scout::Options o;
    o.exepack = true;
    return scout::describe(scout::examine(AT_FDCWD, p.string(), p.filename().string(), o).verdict);
}

int sh(const std::string& cmd) {
    std::string out;
    int rc = sample::run_shell("(" + cmd + ") 2>&1", &out);
    EXPECT_EQ(rc, 0) << cmd << "\n" << out;
    return rc;
}

// The generated samples, and a program whose entry point lies far into
// the file, past what a stream keeps of its start.
void write_generated(const fs::path& dir) {
    for (const auto& c : sample::compressed_cases()) sample::write_file(dir / c.file, c.bytes);
    const Bytes lz91 = sample::hex("06 0E 1F 8B 0E 0C 00 8B F1 4E 89 F7 8C DB 03 1E 0A 00 8E C3 FD F3 A4 53 B8 2B 00 50 CB");
    sample::write_file(dir / "FARENTRY.EXE", sample::mz({lz91, sample::hex("'LZ91'"), 0x4000, 0x0E, 300000}));
    sample::write_file(dir / "README.TXT", sample::hex("'not a program'"));
}

struct Format {
    const char* archive;
    const char* tool;      // the program that must be there
    const char* command;   // run in the folder of the files; OUT is the archive
    const char* inside = "";  // the folder the files are in, inside the archive
};

// The archive formats, each made by its own tool from every file of a folder.
const Format kFormats[] = {
    {"SAMPLES.ZIP", "zip", "zip -q OUT *"},
    {"SAMPLES.TAR", "bsdtar", "bsdtar -cf OUT *"},
    {"SAMPLES.TAR.GZ", "bsdtar", "bsdtar -czf OUT *"},
    {"SAMPLES.TBZ", "bsdtar", "bsdtar -cjf OUT *"},
    {"SAMPLES.TXZ", "bsdtar", "bsdtar -cJf OUT *"},
    {"SAMPLES.LZH", "lha", "lha aq OUT *"},
    {"SAMPLES.7Z", "7z", "7z a -bd -bso0 -mf=off OUT *"},
    {"SAMPLES.CAB", "gcab", "gcab -c -z OUT *"},
    {"SAMPLES.ISO", "genisoimage", "genisoimage -quiet -J -joliet-long -R -o OUT ."},
    // a floppy's root folder has too few entries for the long names
    {"FLOPPY.IMA", "mcopy",
     "mkfs.fat -C -F 12 OUT 2880 >/dev/null && export MTOOLS_SKIP_CHECK=1 && mmd -i OUT ::GAMES && mcopy -i OUT * ::GAMES",
     "GAMES/"},
    {"HARDDISK.IMG", "mcopy", "mkfs.fat -C -F 16 OUT 16384 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i OUT * ::"},
};

// A hard-disk image with a DOS partition table: one FAT16 partition
// starting 1 MiB in.
void make_partitioned(const fs::path& dir, const fs::path& out) {
    constexpr std::uint32_t kStart = 2048, kSectors = 32768;
    Bytes mbr(512, 0);
    const std::uint8_t entry[16] = {0x80, 0, 0, 0, 0x06, 0, 0, 0,
                                    kStart & 0xFF, (kStart >> 8) & 0xFF, 0, 0,
                                    kSectors & 0xFF, (kSectors >> 8) & 0xFF, 0, 0};
    std::copy(std::begin(entry), std::end(entry), mbr.begin() + 446);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    sample::write_file(out, mbr);
    fs::resize_file(out, (kStart + kSectors) * 512ull);
    sh("mkfs.fat -F 16 --offset " + std::to_string(kStart) + " " + out.string() + " " + std::to_string(kSectors / 2) +
       " >/dev/null && cd " + dir.string() + " && MTOOLS_SKIP_CHECK=1 mcopy -i " + out.string() + "@@1M * ::");
}

// Builds each format from the files of `dir` and compares every member's
// verdict with the file's on disk.
void expect_formats_agree(const fs::path& dir) {
    std::map<std::string, std::string> on_disk;
    for (const auto& e : fs::directory_iterator(dir)) on_disk[e.path().filename().string()] = disk_verdict(e.path());
    ASSERT_FALSE(on_disk.empty());
    sample::TempDir out;

    auto check = [&](const std::string& archive, const std::string& inside) {
        SCOPED_TRACE(archive);
        Walked w = walk_file(out / archive);
        EXPECT_TRUE(w.failed.empty()) << w.failures();
        EXPECT_EQ(w.opened, std::vector<std::string>{archive});
        EXPECT_EQ(w.verdicts.size(), on_disk.size());
        for (const auto& [name, verdict] : on_disk) {
            auto it = w.verdicts.find(archive + ":" + inside + name);
            if (it == w.verdicts.end()) {
                ADD_FAILURE() << name << " not found in " << archive;
                continue;
            }
            EXPECT_EQ(it->second, verdict) << name;
        }
    };

    for (const Format& f : kFormats) {
        if (!sample::have_program(f.tool)) {
            std::cout << "[  SKIPPED ] " << f.archive << ": " << f.tool << " not installed\n";
            continue;
        }
        std::string cmd = f.command;
        for (std::size_t at; (at = cmd.find("OUT")) != std::string::npos;) cmd.replace(at, 3, (out / f.archive).string());
        if (sh("cd " + dir.string() + " && " + cmd) != 0) continue;
        check(f.archive, f.inside);
    }
    if (sample::have_program("mcopy")) {
        make_partitioned(dir, out / "PARTED.IMG");
        check("PARTED.IMG", "");
    }
}

TEST(ArchiveFormats, GeneratedSamplesGetTheirDiskVerdicts) {
    sample::TempDir t;
    write_generated(t.path());
    expect_formats_agree(t.path());
}

TEST(ArchiveFormats, RealSamplesGetTheirDiskVerdicts) {
    if (!fs::is_directory(kRealSamples)) GTEST_SKIP() << "real samples missing: " << kRealSamples;
    sample::TempDir t;
    for (const auto& e : fs::directory_iterator(kRealSamples))
        if (e.is_regular_file()) fs::copy_file(e.path(), t / e.path().filename().string());
    expect_formats_agree(t.path());
}

// Writes an archive with libarchive's writer: name -> content.
void write_archive(const fs::path& out, int format, const std::vector<std::pair<std::string, Bytes>>& members,
                   const char* passphrase = nullptr) {
    archive* a = archive_write_new();
    archive_write_set_format(a, format);
    if (passphrase) {
        archive_write_set_options(a, "zip:encryption=zipcrypt");
        archive_write_set_passphrase(a, passphrase);
    }
    ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK) << archive_error_string(a);
    for (const auto& [name, data] : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

Bytes read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

const sample::Case& lzexe_case() {
    static const auto cases = sample::compressed_cases();
    return cases.front();
}

TEST(HostileArchives, PathsWithDotsOrRootAreOnlyNames) {
    sample::TempDir t;
    const Bytes prog = lzexe_case().bytes;
    write_archive(t / "PATHS.ZIP", ARCHIVE_FORMAT_ZIP,
                  {{"../../EVIL.EXE", prog}, {"/tmp/ROOT.EXE", prog}, {"A/../../UP.COM", prog}});
    const fs::path cwd = fs::current_path();
    fs::create_directories(t / "deep" / "er");
    fs::current_path(t / "deep" / "er");
    Walked w = walk_file(t / "PATHS.ZIP");
    fs::current_path(cwd);
    const std::string lz = scout::describe(scout::analyse(scout::MemSource(prog), options_for("X.EXE")));
    EXPECT_EQ(w.verdicts["PATHS.ZIP:../../EVIL.EXE"], lz);
    EXPECT_EQ(w.verdicts["PATHS.ZIP:/tmp/ROOT.EXE"], lz);
    EXPECT_TRUE(w.verdicts.count("PATHS.ZIP:A/../../UP.COM"));
    EXPECT_FALSE(fs::exists(t / "EVIL.EXE"));
    EXPECT_FALSE(fs::exists("/tmp/ROOT.EXE"));
    EXPECT_TRUE(w.failed.empty()) << w.failures();
}

TEST(HostileArchives, EncryptedMembersAreNotReadable) {
    sample::TempDir t;
    const Bytes prog = lzexe_case().bytes;
    write_archive(t / "LOCKED.ZIP", ARCHIVE_FORMAT_ZIP, {{"SECRET.EXE", prog}, {"OPEN.TXT", sample::hex("'x'")}}, "pw");
    Walked w = walk_file(t / "LOCKED.ZIP");
    EXPECT_EQ(w.verdicts["LOCKED.ZIP:SECRET.EXE"], "not readable: encrypted");
    if (sample::have_program("7z")) {
        sample::write_file(t / "S.EXE", prog);
        sh("cd " + t.path().string() + " && 7z a -bd -bso0 -psecret -mhe=off LOCKED.7Z S.EXE");
        Walked w7 = walk_file(t / "LOCKED.7Z");
        EXPECT_EQ(w7.verdicts["LOCKED.7Z:S.EXE"].rfind("not readable", 0), 0u) << w7.verdicts["LOCKED.7Z:S.EXE"];
    }
}

TEST(HostileArchives, TruncatedAndCorruptArchivesGetAMessage) {
    sample::TempDir t;
    std::vector<std::pair<std::string, Bytes>> members;
    for (const auto& c : sample::compressed_cases()) members.emplace_back(c.file, c.bytes + Bytes(20000, 0x41));
    write_archive(t / "GOOD.ZIP", ARCHIVE_FORMAT_ZIP, members);
    write_archive(t / "GOOD.TAR", ARCHIVE_FORMAT_TAR_USTAR, members);
    const Bytes zip = read_bytes(t / "GOOD.ZIP");
    const Bytes tar = read_bytes(t / "GOOD.TAR");
    // a member's local header in the middle, overwritten
    Bytes corrupt = zip;
    const Bytes sig = sample::hex("'PK' 03 04");
    auto at = std::search(corrupt.begin() + static_cast<long>(zip.size() / 3), corrupt.end(), sig.begin(), sig.end());
    ASSERT_NE(at, corrupt.end());
    std::fill(at, at + 30, 0x5A);

    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"CUT.ZIP", Bytes(zip.begin(), zip.begin() + static_cast<long>(zip.size() / 2))},
        {"CUT.TAR", Bytes(tar.begin(), tar.begin() + 3000)},
        {"BAD.ZIP", corrupt},
        {"EMPTY.ZIP", {}},
        {"TEXT.ZIP", sample::hex("'this is not an archive at all'")},
        {"OLD.ARJ", sample::hex("60 EA 2A 00 1E 06 01 00 10 00 02") + Bytes(100, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sample::write_file(t / c.name, c.bytes);
        Walked w = walk_file(t / c.name);
        ASSERT_EQ(w.failed.size(), 1u);
        EXPECT_EQ(w.failed[0].first, c.name);
        EXPECT_FALSE(w.failed[0].second.empty());
        EXPECT_TRUE(w.opened.empty());
    }
    EXPECT_EQ(walk_file(t / "OLD.ARJ").failed[0].second, "archive format not supported");
    EXPECT_EQ(walk_file(t / "TEXT.ZIP").failed[0].second, "archive format not supported");
}

TEST(HostileArchives, HugeMembersAreReadOnlyAsFarAsTheVerdictNeeds) {
    sample::TempDir t;
    // a bomb: a member of 256 MiB of zeros, deflated to a few hundred KiB;
    // its verdict needs 4 KiB of it, and with a budget of 1 MiB decompressed
    // the walk still ends well
    {
        archive* a = archive_write_new();
        archive_write_set_format_zip(a);
        ASSERT_EQ(archive_write_open_filename(a, (t / "BOMB.ZIP").c_str()), ARCHIVE_OK);
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, "BOMB.EXE");
        archive_entry_set_filetype(e, AE_IFREG);
        constexpr std::size_t kBomb = 256u << 20;
        archive_entry_set_size(e, kBomb);
        archive_write_header(a, e);
        const Bytes zeros(1 << 20, 0);
        for (std::size_t i = 0; i < kBomb; i += zeros.size()) archive_write_data(a, zeros.data(), zeros.size());
        archive_entry_free(e);
        archive_write_close(a);
        archive_write_free(a);
    }
    scout::ArchiveLimits small;
    small.max_expanded = 1 << 20;
    Walked w = walk_file(t / "BOMB.ZIP", small);
    EXPECT_TRUE(w.failed.empty()) << w.failures();
    EXPECT_EQ(w.verdicts["BOMB.ZIP:BOMB.EXE"], "DOS COM: not compressed");

    // a tar member that claims 8 GiB and holds 2 KiB
    Bytes hdr(512, 0);
    const std::string name = "HUGE.EXE";
    std::copy(name.begin(), name.end(), hdr.begin());
    auto put = [&](std::size_t off, const std::string& s) { std::copy(s.begin(), s.end(), hdr.begin() + static_cast<long>(off)); };
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    put(124, "77777777777");
    put(136, "00000000000");
    hdr[156] = '0';
    put(257, "ustar");
    put(263, "00");
    std::fill(hdr.begin() + 148, hdr.begin() + 156, ' ');
    unsigned sum = 0;
    for (auto b : hdr) sum += b;
    char chk[8];
    std::snprintf(chk, sizeof chk, "%06o", sum);
    put(148, std::string(chk, 6));
    hdr[154] = 0;
    sample::write_file(t / "HUGE.TAR", hdr + lzexe_case().bytes + Bytes(2048, 0));
    Walked h = walk_file(t / "HUGE.TAR");
    EXPECT_EQ(h.verdicts.count("HUGE.TAR:HUGE.EXE"), 1u);
    EXPECT_EQ(h.opened.size() + h.failed.size(), 1u);
}

TEST(HostileArchives, NestingEndsAtTheDepthLimitAndTheArchiveLimit) {
    sample::TempDir t;
    // a chain six deep, as a loop of archives holding themselves would be
    Bytes inner = read_bytes([&] {
        write_archive(t / "L1.ZIP", ARCHIVE_FORMAT_ZIP, {{"DEEP.EXE", lzexe_case().bytes}});
        return t / "L1.ZIP";
    }());
    for (int level = 2; level <= 6; ++level) {
        const fs::path p = t / ("L" + std::to_string(level) + ".ZIP");
        write_archive(p, ARCHIVE_FORMAT_ZIP, {{"L" + std::to_string(level - 1) + ".ZIP", inner}, {"TOP.COM", sample::com({})}});
        inner = read_bytes(p);
    }
    Walked w = walk_file(t / "L6.ZIP");
    ASSERT_EQ(w.failed.size(), 1u) << w.failures();
    EXPECT_EQ(w.failed[0].first, "L6.ZIP:L5.ZIP:L4.ZIP:L3.ZIP:L2.ZIP");
    EXPECT_EQ(w.failed[0].second, "archives nested deeper than 4");
    EXPECT_EQ(w.opened.size(), 4u);
    EXPECT_EQ(w.verdicts.size(), 4u);  // TOP.COM of each archive opened
    EXPECT_TRUE(w.verdicts.count("L6.ZIP:L5.ZIP:L4.ZIP:L3.ZIP:TOP.COM"));

    // wide: twelve archives of twelve archives of twelve members
    Bytes leaf = read_bytes([&] {
        std::vector<std::pair<std::string, Bytes>> m;
        for (int i = 0; i < 12; ++i) m.emplace_back("P" + std::to_string(i) + ".COM", sample::com({}));
        write_archive(t / "W1.ZIP", ARCHIVE_FORMAT_ZIP, m);
        return t / "W1.ZIP";
    }());
    for (int level = 2; level <= 3; ++level) {
        std::vector<std::pair<std::string, Bytes>> m;
        for (int i = 0; i < 12; ++i) m.emplace_back("A" + std::to_string(i) + ".ZIP", leaf);
        write_archive(t / ("W" + std::to_string(level) + ".ZIP"), ARCHIVE_FORMAT_ZIP, m);
        leaf = read_bytes(t / ("W" + std::to_string(level) + ".ZIP"));
    }
    scout::ArchiveLimits lim;
    lim.max_archives = 100;
    Walked wide = walk_file(t / "W3.ZIP", lim);
    ASSERT_FALSE(wide.failed.empty());
    EXPECT_EQ(wide.failed.back().first, "W3.ZIP");
    EXPECT_EQ(wide.failed.back().second, "more than 100 archives inside");
    lim.max_archives = 1000;
    lim.max_members = 500;
    Walked many = walk_file(t / "W3.ZIP", lim);
    ASSERT_FALSE(many.failed.empty());
    EXPECT_EQ(many.failed.back().second, "more than 500 members");
    EXPECT_LE(many.verdicts.size(), 500u);
}

TEST(ArchiveNames, ArchiveAndImageNames) {
    for (const char* n : {"GAMES.ZIP", "x.lzh", "A.LHA", "B.ARJ", "c.rar", "d.7z", "E.CAB", "cd.iso", "f.tar", "f.tar.gz",
                          "f.TGZ", "f.tar.bz2", "F.TBZ", "f.tbz2", "f.tar.xz", "f.txz", "DISK1.IMG", "d.ima", "x.dsk", "x.vfd"})
        EXPECT_TRUE(scout::archive_name(n)) << n;
    for (const char* n : {"GAMES.EXE", "ZIP", "x.gz", "readme.txt", "a.zip.txt", "IMG"})
        EXPECT_FALSE(scout::archive_name(n)) << n;
}

}  // namespace

// Archives and disk images: built here with the usual tools from the
// generated and the real samples, each member must get the verdict the
// same file gets on disk; hostile archives get a verdict or a message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "archive_listing.h"
#include "listing.h"
#include "hostile_archives.h"
#include "samples.h"

namespace {

namespace fs = std::filesystem;
using sample::Bytes;
using sample::operator+;

const fs::path kRealSamples = REAL_DOS_SAMPLES;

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
    bool on_member(const scout::Member& m) override {
        w_.verdicts[m.name] = scout::describe(scout::examine_member(m).verdict);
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
    return scout::describe(scout::examine(AT_FDCWD, p.string(), p.filename().string()).verdict);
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
    sample::write_file(dir / "FARENTRY.EXE", sample::mz_image({lz91, sample::hex("'LZ91'"), 0x4000, 0x0E, 300000}));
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

std::uint32_t crc32(const Bytes& b, std::size_t from = 0, std::size_t to = std::string::npos) {
    std::uint32_t c = 0xFFFFFFFF;
    for (std::size_t i = from; i < std::min(to, b.size()); ++i) {
        c ^= b[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void put_le(Bytes& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A RAR (1.5 to 4.x layout) storing the files uncompressed: no tool on
// Debian writes RAR, and the stored layout is short.  Each header's CRC is
// the low half of the CRC-32 of its bytes after the CRC.
Bytes rar_stored(const fs::path& dir) {
    Bytes out = sample::hex("52 61 72 21 1A 07 00");  // marker
    auto block = [&](Bytes h) {                       // h: from the type byte on
        const std::uint32_t crc = crc32(h);
        put_le(out, crc & 0xFFFF, 2);
        out.insert(out.end(), h.begin(), h.end());
    };
    Bytes main = sample::hex("73 00 00");
    put_le(main, 13, 2);
    put_le(main, 0, 6);
    block(main);
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream f(e.path(), std::ios::binary);
        const Bytes data{std::istreambuf_iterator<char>(f), {}};
        const std::string name = e.path().filename().string();
        Bytes h = sample::hex("74 00 80");  // a file, with data after the header
        put_le(h, 32 + name.size(), 2);
        put_le(h, data.size(), 4);           // packed
        put_le(h, data.size(), 4);           // unpacked
        h.push_back(0);                      // written on DOS
        put_le(h, crc32(data), 4);
        put_le(h, 0x5A210000, 4);            // 2025-01-01, DOS time
        h.push_back(20);                     // version 2.0 to unpack
        h.push_back(0x30);                   // stored
        put_le(h, name.size(), 2);
        put_le(h, 0x20, 4);                  // archive attribute
        h.insert(h.end(), name.begin(), name.end());
        block(h);
        out.insert(out.end(), data.begin(), data.end());
    }
    Bytes end = sample::hex("7B 00 40");
    put_le(end, 7, 2);
    block(end);
    return out;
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
    sample::write_file(out / "SAMPLES.RAR", rar_stored(dir));
    check("SAMPLES.RAR", "");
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

// The hostile cases, written once for all the tests below.
class HostileArchives : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new sample::TempDir;
        hostile::write_all(dir_->path(), kBombSize);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path at(const std::string& name) { return dir_->path() / name; }
    static std::string lzexe_verdict() {
        return scout::describe(scout::examine_source(scout::MemSource(hostile::lzexe_program()), "X.EXE").verdict);
    }

    static constexpr std::uint64_t kBombSize = 64u << 20;
    static sample::TempDir* dir_;
};

sample::TempDir* HostileArchives::dir_ = nullptr;

TEST_F(HostileArchives, PathsWithDotsOrRootAreOnlyNames) {
    const fs::path cwd = fs::current_path();
    sample::TempDir t;
    fs::create_directories(t / "deep" / "er");
    fs::current_path(t / "deep" / "er");
    Walked w = walk_file(at("PATHS.ZIP"));
    fs::current_path(cwd);
    EXPECT_EQ(w.verdicts["PATHS.ZIP:../../EVIL.EXE"], lzexe_verdict());
    EXPECT_EQ(w.verdicts["PATHS.ZIP:/tmp/ROOT.EXE"], lzexe_verdict());
    EXPECT_EQ(w.verdicts["PATHS.ZIP:A/../../UP.COM"], lzexe_verdict());
    EXPECT_FALSE(fs::exists(t / "EVIL.EXE"));
    EXPECT_FALSE(fs::exists("/tmp/ROOT.EXE"));
    EXPECT_TRUE(fs::is_empty(t / "deep" / "er"));
    EXPECT_TRUE(w.failed.empty()) << w.failures();
}

TEST_F(HostileArchives, EncryptedMembersAreNotReadable) {
    Walked w = walk_file(at("LOCKED.ZIP"));
    EXPECT_EQ(w.verdicts["LOCKED.ZIP:SECRET.EXE"], "not readable: encrypted");
    if (!sample::have_program("7z")) GTEST_SKIP() << "7z not installed: no encrypted 7z";
    sample::TempDir t;
    sample::write_file(t / "S.EXE", hostile::lzexe_program());
    sh("cd " + t.path().string() + " && 7z a -bd -bso0 -psecret -mhe=off LOCKED.7Z S.EXE");
    Walked w7 = walk_file(t / "LOCKED.7Z");
    EXPECT_EQ(w7.verdicts["LOCKED.7Z:S.EXE"].rfind("not readable", 0), 0u) << w7.verdicts["LOCKED.7Z:S.EXE"];
}

TEST_F(HostileArchives, TruncatedCorruptAndUnknownArchivesGetAMessage) {
    for (const char* name : {"CUT.ZIP", "CUT.TAR", "BAD.ZIP", "EMPTY.ZIP", "TEXT.ZIP", "OLD.ARJ"}) {
        SCOPED_TRACE(name);
        Walked w = walk_file(at(name));
        ASSERT_EQ(w.failed.size(), 1u);
        EXPECT_EQ(w.failed[0].first, name);
        EXPECT_FALSE(w.failed[0].second.empty());
        EXPECT_TRUE(w.opened.empty());
    }
    EXPECT_EQ(walk_file(at("OLD.ARJ")).failed[0].second, "archive format not supported");
    EXPECT_EQ(walk_file(at("TEXT.ZIP")).failed[0].second, "archive format not supported");
}

TEST_F(HostileArchives, HugeMembersAreReadOnlyAsFarAsTheVerdictNeeds) {
    // 64 MiB of zeros: its verdict needs 4 KiB, so with a budget of
    // 1 MiB decompressed the walk still ends well
    scout::ArchiveLimits small;
    small.max_expanded = 1 << 20;
    Walked w = walk_file(at("BOMB.ZIP"), small);
    EXPECT_TRUE(w.failed.empty()) << w.failures();
    EXPECT_EQ(w.verdicts["BOMB.ZIP:BOMB.EXE"], "DOS COM: not compressed");

    // a member that claims 8 GiB and holds 3 KiB
    Walked h = walk_file(at("HUGE.TAR"));
    EXPECT_EQ(h.verdicts.count("HUGE.TAR:HUGE.EXE"), 1u);
    EXPECT_EQ(h.opened.size() + h.failed.size(), 1u);
}

TEST_F(HostileArchives, NestingEndsAtTheDepthLimitAndTheArchiveLimit) {
    Walked w = walk_file(at("L6.ZIP"));
    ASSERT_EQ(w.failed.size(), 1u) << w.failures();
    EXPECT_EQ(w.failed[0].first, "L6.ZIP:L5.ZIP:L4.ZIP:L3.ZIP:L2.ZIP");
    EXPECT_EQ(w.failed[0].second, "archives nested deeper than 4");
    EXPECT_EQ(w.opened.size(), 4u);
    EXPECT_EQ(w.verdicts.size(), 4u);  // TOP.COM of each archive opened
    EXPECT_TRUE(w.verdicts.count("L6.ZIP:L5.ZIP:L4.ZIP:L3.ZIP:TOP.COM"));

    // twelve archives of twelve archives of twelve members
    scout::ArchiveLimits lim;
    lim.max_archives = 100;
    Walked wide = walk_file(at("W3.ZIP"), lim);
    ASSERT_FALSE(wide.failed.empty());
    EXPECT_EQ(wide.failed.back().first, "W3.ZIP");
    EXPECT_EQ(wide.failed.back().second, "more than 100 archives inside");
    lim.max_archives = 1000;
    lim.max_members = 500;
    Walked many = walk_file(at("W3.ZIP"), lim);
    ASSERT_FALSE(many.failed.empty());
    EXPECT_EQ(many.failed.back().second, "more than 500 members");
    EXPECT_LE(many.verdicts.size(), 500u);
    EXPECT_EQ(walk_file(at("W3.ZIP")).verdicts.size(), 12u * 12u * 12u);
}

TEST_F(HostileArchives, AFolderLoopInADiskImageIsWalkedOnce) {
    if (!sample::have_program("mcopy")) GTEST_SKIP() << "mtools not installed";
    sample::TempDir t;
    sample::write_file(t / "A.EXE", hostile::lzexe_program());
    const std::string img = (t / "LOOP.IMA").string();
    ASSERT_EQ(sh("mkfs.fat -C -F 12 " + img + " 1440 >/dev/null && export MTOOLS_SKIP_CHECK=1 && mmd -i " + img +
                 " ::SUB && mcopy -i " + img + " " + (t / "A.EXE").string() + " ::SUB/"), 0);
    // SUB, the first folder made, has cluster 2, the first data sector of
    // a 1.44 MB floppy (after the boot sector, two FATs of 9 sectors and
    // 14 sectors of root folder); a folder entry LOOP in it points back at it
    Bytes b = hostile::read_bytes(img);
    constexpr std::size_t kSubFolder = 33 * 512;
    std::size_t free_entry = kSubFolder;
    while (b[free_entry] != 0) free_entry += 32;
    const Bytes loop = sample::hex("'LOOP       ' 10") + Bytes(14, 0) + sample::hex("02 00 00 00 00 00");
    std::copy(loop.begin(), loop.end(), b.begin() + static_cast<long>(free_entry));
    sample::write_file(img, b);

    Walked w = walk_file(img);
    EXPECT_EQ(w.verdicts["LOOP.IMA:SUB/A.EXE"], lzexe_verdict());
    EXPECT_LE(w.verdicts.size(), 3u);  // SUB/A.EXE, SUB/LOOP/A.EXE at most once more
    EXPECT_EQ(w.opened.size() + w.failed.size(), 1u);
}

TEST(ArchiveNames, ArchiveAndImageNames) {
    for (const char* n : {"GAMES.ZIP", "x.lzh", "A.LHA", "B.ARJ", "c.rar", "d.7z", "E.CAB", "cd.iso", "f.tar", "f.tar.gz",
                          "f.TGZ", "f.tar.bz2", "F.TBZ", "f.tbz2", "f.tar.xz", "f.txz", "DISK1.IMG", "d.ima", "x.dsk", "x.vfd"})
        EXPECT_TRUE(scout::archive_name(n)) << n;
    for (const char* n : {"GAMES.EXE", "ZIP", "x.gz", "readme.txt", "a.zip.txt", "IMG"})
        EXPECT_FALSE(scout::archive_name(n)) << n;
}

}  // namespace

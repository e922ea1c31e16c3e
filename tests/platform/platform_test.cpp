// The platform layer's contract on Linux: DOS names over a case-sensitive
// disk, .. on a drive, record locks against another process, file identity,
// tied streams, reading what is in memory (what every system shares is in
// contract_test.cpp).
#include "created_file.h"
#include "platform/console.h"
#include "internal.h"
#include "platform/rewrite.h"
#include "linux/listing.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

using namespace test_support;

// The layer reads a directory's listing through fdopendir, and nothing
// else here calls it: counted in front of the C library's, the calls say
// how often a directory was read.
namespace {
std::atomic<std::uint64_t> directories_read{0};
}

extern "C" DIR* fdopendir(int fd)
{
    using real_call = DIR* (*)(int);
    static const real_call real = reinterpret_cast<real_call>(::dlsym(RTLD_NEXT, "fdopendir"));
    directories_read.fetch_add(1, std::memory_order_relaxed);
    return real(fd);
}

namespace {

class platform_files : public ::testing::Test {
protected:
    scratch_dir dir;
    inside here{dir.path()};
};

void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); }

}  // namespace

TEST_F(platform_files, dos_names_find_files_ignoring_case)
{
    make_dir("sub");
    write_file("sub/Pic.gif", "a");
    write_file("pic.gif", "b");
    write_file("Both.txt", "exact");
    write_file("BOTH.TXT", "other");
    make_dir("mapped");
    write_file("mapped/Sunset.GIF", "c");
    ::setenv("DOSDRIVE_D", (dir.path() + "/mapped").c_str(), 1);
    ::unsetenv("DOSDRIVE_Q");

    struct row {
        const char* dos_name;
        const char* host;   // nullptr: no host path at all
    };
    const row rows[] = {
        {"PIC.GIF", "pic.gif"},
        {"pic.gif", "pic.gif"},
        {"SUB\\PIC.GIF", "sub/Pic.gif"},
        {"sub/PIC.gif", "sub/Pic.gif"},
        {".\\SUB\\pic.GIF", "./sub/Pic.gif"},
        {"Both.txt", nullptr},             // two files differ only in case: ambiguous
        {"BOTH.TXT", nullptr},
        {"both.txt\\..\\pic.gif", nullptr},  // an ambiguous directory on the way too
        {"NEW.GIF", "NEW.GIF"},            // a new file keeps the program's spelling
        {"SUB\\gc1234.0", "sub/gc1234.0"},
        {"NODIR\\X.GIF", "NODIR/X.GIF"},
        {"Q:\\PIC.GIF", nullptr},          // an unmapped drive
        {"d:SUNSET.GIF", nullptr},         // filled in below
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.dos_name);
        auto host = platform::host_path(r.dos_name);
        if (std::string(r.dos_name) == "d:SUNSET.GIF") {
            ASSERT_TRUE(host);
            EXPECT_EQ(*host, dir.path() + "/mapped/Sunset.GIF");
            continue;
        }
        if (!r.host) {
            EXPECT_FALSE(host);
            continue;
        }
        ASSERT_TRUE(host);
        EXPECT_EQ(*host, r.host);
    }

    auto mapped = platform::host_path("D:\\SUNSET.GIF");
    ASSERT_TRUE(mapped);
    EXPECT_EQ(*mapped, dir.path() + "/mapped/Sunset.GIF");
    EXPECT_FALSE(platform::file::open_read("Q:\\PIC.GIF").is_open());
    platform::file opened = platform::file::open_read("D:\\SUNSET.GIF");
    ASSERT_TRUE(opened.is_open());
    char byte = 0;
    EXPECT_EQ(opened.read(&byte, 1), 1);
    EXPECT_EQ(byte, 'c');

    ::unsetenv("DOSDRIVE_D");
}

TEST_F(platform_files, a_directory_is_read_once_a_run_and_its_listing_follows_every_change)
{
    // With the system's reports (a local disk) and without (a network
    // file system): the same answers; without, a look that must see the
    // present state reads the directory again.
    for (bool reports : {true, false}) {
        SCOPED_TRACE(reports ? "with reports" : "without reports");
        platform::listing::use_reports(reports);
        scratch_dir board;
        inside there(board.path());
        make_dir("area");
        write_file("area/a.gif", "a");
        write_file("area/B.GIF", "b");
        write_file("area/c.gif", "c");
        const platform::place b{"area/", "B.GIF"};
        auto reads = [start = directories_read.load()] { return directories_read.load() - start; };

        // Spelled as on disk, or matched ignoring case: a run of one name
        // looks up its few spellings (a disk of this machine), and reads no
        // directory; a run of many (with reports) reads the board's top and
        // the area once each, and keeps them.
        EXPECT_EQ(platform::host_path("area\\B.GIF", platform::name_use::read), "area/B.GIF");
        EXPECT_EQ(platform::host_path("AREA\\A.GIF", platform::name_use::read), "area/a.gif");
        EXPECT_EQ(platform::host_path("AREA\\C.GIF", platform::name_use::read), "area/c.gif");
        EXPECT_EQ(reads(), reports ? 2u : 0u);
        // The check before a swap reads nothing more.
        platform::hints met;
        EXPECT_FALSE(platform::has_case_twin(b, "AREA\\B.GIF", met));
        EXPECT_TRUE(met.empty());
        EXPECT_EQ(reads(), reports ? 2u : 0u);

        // What another program does to the area meanwhile is seen by every
        // look: a second spelling makes the name ambiguous for reads too.
        write_file("area/b.gif", "twin");
        EXPECT_TRUE(platform::has_case_twin(b, "AREA\\B.GIF", met));
        // The hint names both spellings, for the operator to choose.
        ASSERT_EQ(met.lines().size(), 1u);
        EXPECT_NE(met.lines()[0].find("B.GIF and b.gif differ only in case"), std::string::npos) << met.lines()[0];
        EXPECT_FALSE(platform::host_path("AREA\\B.GIF"));
        EXPECT_FALSE(platform::host_path("AREA\\B.GIF", platform::name_use::read));
        // Two names exchanged keep both names there.
        write_file("area/z.gif", "z");
        ASSERT_EQ(::renameat2(AT_FDCWD, "area/b.gif", AT_FDCWD, "area/z.gif", RENAME_EXCHANGE), 0);
        EXPECT_TRUE(platform::has_case_twin(b, "AREA\\B.GIF", met));
        ASSERT_EQ(::unlink("area/b.gif"), 0);
        EXPECT_FALSE(platform::has_case_twin(b, "AREA\\B.GIF", met));
        EXPECT_EQ(platform::host_path("AREA\\B.GIF"), "area/B.GIF");
        // A file made, or renamed, since the area was read is found.
        write_file("area/new.gif", "new");
        ASSERT_EQ(::rename("area/c.gif", "area/Old.gif"), 0);
        EXPECT_EQ(platform::host_path("AREA\\NEW.GIF", platform::name_use::read), "area/new.gif");
        EXPECT_EQ(platform::host_path("AREA\\OLD.GIF", platform::name_use::read), "area/Old.gif");
        EXPECT_EQ(platform::host_path("AREA\\C.GIF", platform::name_use::read), "area/C.GIF");
        // The run's own changes go into the kept listing as they are made:
        // a rewrite's copy named, swapped in and its old file removed.
        {
            platform::rewrite rewrite("d.");
            ASSERT_FALSE(rewrite.open("AREA\\NEW.GIF"));
            ASSERT_FALSE(rewrite.create_copy());
            ASSERT_TRUE(rewrite.output().write("newer", 5));
            ASSERT_FALSE(rewrite.commit());
        }
        std::uint64_t before = reads();
        EXPECT_EQ(platform::host_path("AREA\\NEW.GIF", platform::name_use::read), "area/new.gif");
        EXPECT_EQ(platform::host_path("AREA\\D.0", platform::name_use::read), "area/D.0");
        // Without reports, a listing read for the twins above is kept and
        // checked: a name it lacks is read again.
        EXPECT_EQ(reads(), before + (reports ? 0u : 1u));
        EXPECT_EQ(read_file("area/new.gif"), "newer");
        EXPECT_EQ(list_dir("area"), "B.GIF Old.gif a.gif new.gif z.gif");
    }
    platform::listing::use_reports(true);
}

// A file area spelled in lower case, named in DOS upper case: one run's
// name is found by its spellings, with no read of the directory, however
// large, and a twin among them is found the same way.
TEST_F(platform_files, a_lower_case_area_is_not_read_to_find_one_name)
{
    platform::listing::use_reports(false);
    scratch_dir board;
    inside there(board.path());
    make_dir("area");
    for (int n = 0; n < 2000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "area/f%07d.gif", n);
        write_file(name, "p");
    }
    const std::uint64_t start = directories_read.load();
    for (platform::name_use use : {platform::name_use::read, platform::name_use::change, platform::name_use::replace})
        EXPECT_EQ(platform::host_path("AREA\\F0001999.GIF", use), "area/f0001999.gif");
    EXPECT_EQ(directories_read.load(), start);
    write_file("area/F0001999.gif", "twin");
    EXPECT_FALSE(platform::host_path("AREA\\F0001999.GIF", platform::name_use::read));
    platform::listing::use_reports(true);
}

TEST_F(platform_files, dot_dot_stops_at_a_drives_root)
{
    make_dir("mapped");
    make_dir("mapped/pics");
    write_file("mapped/Sunset.GIF", "c");
    ::setenv("DOSDRIVE_D", (dir.path() + "/mapped").c_str(), 1);
    const std::string drive = dir.path() + "/mapped/";
    struct row {
        const char* dos_name;
        std::string host;
    };
    const row rows[] = {
        {"D:\\..\\SUNSET.GIF", drive + "Sunset.GIF"},
        {"D:\\PICS\\..\\..\\..\\SUNSET.GIF", drive + "Sunset.GIF"},
        {"D:..\\SUNSET.GIF", drive + "Sunset.GIF"},
        {"D:\\PICS\\.\\X.GIF", drive + "pics/X.GIF"},
        {"D:\\PICS\\..", dir.path() + "/mapped/"},
        {"\\..\\..\\TMP", "/tmp"},
        // Without a drive the name is the current directory's, as given
        // (a name no file in the temporary area has, whatever its case).
        {"..\\NOSUCHKT.GIF", "../NOSUCHKT.GIF"},
        {"MAPPED\\PICS\\..\\..\\..\\NOSUCHKT.GIF", "mapped/pics/../../../NOSUCHKT.GIF"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.dos_name);
        auto host = platform::host_path(r.dos_name);
        ASSERT_TRUE(host);
        EXPECT_EQ(*host, r.host);
    }
    ::unsetenv("DOSDRIVE_D");
}

TEST_F(platform_files, output_after_a_short_flush_keeps_every_byte_in_order)
{
    // A small piece flushed first (a GIF's header), then pieces of every
    // size around the buffer's: the file must hold exactly what was written.
    std::string expected;
    platform::output_stream out(test_support::created("OUT.BIN"), platform::output_stream::mode::binary);
    std::string header(781, 'h');
    out.write(header);
    expected += header;
    ASSERT_TRUE(out.flush());
    int round = 0;
    constexpr std::size_t b = platform::output_stream::buffer_size;
    for (std::size_t size : {std::size_t{1}, std::size_t{255}, b - 1, b, b + 1, 3 * b + 7, std::size_t{7}, std::size_t{4096}, 2 * b}) {
        std::string piece(size, static_cast<char>('a' + round++ % 26));
        piece[0] = '<';
        piece.back() = '>';
        out.write(piece);
        expected += piece;
        out.put('|');
        expected += '|';
    }
    ASSERT_TRUE(out.close());
    EXPECT_TRUE(read_file("OUT.BIN") == expected);
}

TEST_F(platform_files, a_copy_lent_the_readers_buffer_keeps_every_byte_in_order)
{
    // A GIF's copy writes its image data from the input's buffer: runs passed through
    // so, runs copied, the stream's own bytes between them, the input read
    // on meanwhile in small buffers and the output's in between, must come
    // out in the order written.
    std::string source(3'000'000, '\0');
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7 + i / 4099);
    write_file("SOURCE.GIF", source);
    platform::input_stream in(platform::file::open_read("SOURCE.GIF"), 204800);
    platform::output_stream out(test_support::created("COPY.GIF"), platform::output_stream::mode::binary,
                                262144);
    std::string expected = "HEAD";
    out.write(expected);
    ASSERT_TRUE(out.flush());
    {
        platform::pass_through passing(in, out);
        int round = 0;
        for (;;) {
            const char* data = nullptr;
            std::size_t got = in.take_buffered(data);
            if (got == 0) break;
            std::string_view run(data, got);
            switch (round++ % 4) {
            case 0:   // in place whole
                ASSERT_TRUE(out.write_in_place(run.data(), run.size()));
                break;
            case 1:   // in place in two, the stream's own bytes between
                ASSERT_TRUE(out.write_in_place(run.data(), 5000));
                ASSERT_TRUE(out.write("<own>"));
                ASSERT_TRUE(out.put('|'));
                ASSERT_TRUE(out.write_in_place(run.data() + 5000, run.size() - 5000));
                expected.append(run.substr(0, 5000)).append("<own>|");
                expected.append(run.substr(5000));
                continue;
            case 2:   // too short to pass in place, then copied
                ASSERT_TRUE(out.write_in_place(run.data(), 100));
                ASSERT_TRUE(out.write(run.data() + 100, run.size() - 100));
                break;
            default:   // in place in many pieces, more than are held at once
                for (std::size_t at = 0; at < run.size(); at += 4096)
                    ASSERT_TRUE(out.write_in_place(run.data() + at, std::min<std::size_t>(4096, run.size() - at)));
            }
            expected.append(run);
        }
    }
    ASSERT_TRUE(out.write("TAIL"));
    expected += "TAIL";
    ASSERT_TRUE(out.close());
    EXPECT_TRUE(read_file("COPY.GIF") == expected);
}

TEST_F(platform_files, console_shows_cp437_as_unicode_only_when_asked)
{
    platform::output_stream shown(test_support::created("SCREEN"), platform::output_stream::mode::text);
    platform::system_access::set_console(shown, true, &platform::utf8_terminal());
    shown.write("\xDA\xC4\xBF\n\x82 \\");
    // Immediate: the bytes are on disk before any flush or close.
    EXPECT_EQ(read_file("SCREEN"), "\u250C\u2500\u2510\r\n\u00E9 \\");

    EXPECT_EQ(platform::cp437_to_utf8(0xB3), "\u2502");
    EXPECT_EQ(platform::cp437_to_utf8('A'), "A");
    EXPECT_EQ(platform::unicode_to_cp437(U'\u00E9'), 0x82);
    EXPECT_EQ(platform::unicode_to_cp437(U'\u00A3'), 0x9C);
    EXPECT_EQ(platform::unicode_to_cp437(U'\u00FC'), 0x81);
    EXPECT_EQ(platform::unicode_to_cp437(U'\u20AC'), -1);   // the euro sign is not in CP437
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        std::string_view glyph = platform::cp437_to_utf8(static_cast<unsigned char>(byte));
        char32_t code = static_cast<unsigned char>(glyph[0]);
        if (glyph.size() == 2) code = ((code & 0x1F) << 6) | (glyph[1] & 0x3F);
        if (glyph.size() == 3) code = ((code & 0x0F) << 12) | ((glyph[1] & 0x3F) << 6) | (glyph[2] & 0x3F);
        EXPECT_EQ(platform::unicode_to_cp437(code), byte);
    }
}

// A rewrite's copy is this user's alone until it has the original's bits.
TEST_F(platform_files, a_rewrites_copy_takes_the_permission_bits_of_the_original)
{
    write_file("pic.gif", "old");
    ASSERT_EQ(::chmod("pic.gif", 0640), 0);
    {
        platform::rewrite rewrite("gc1.");
        ASSERT_FALSE(rewrite.open("PIC.GIF"));
        ASSERT_FALSE(rewrite.create_copy());
        ASSERT_TRUE(rewrite.output().write("new", 3));
        const int fd = static_cast<int>(platform::system_access::handle(platform::system_access::file_of(rewrite.output())));
        struct stat info;
        ASSERT_EQ(::fstat(fd, &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        ASSERT_FALSE(rewrite.commit());
    }
    struct stat info;
    ASSERT_EQ(::stat("pic.gif", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file("pic.gif"), "new");
}

TEST_F(platform_files, record_lock_holds_when_another_handle_closes)
{
    write_file("allfiles.dat", std::string(1000, 'r'));
    platform::file database = platform::file::open_read_write("ALLFILES.DAT");
    ASSERT_TRUE(database.lock(100, 50));
    {
        // A second open and close of the same file, as a library might do:
        // a classic process lock would be gone after this.
        platform::file other = platform::file::open_read("ALLFILES.DAT");
        ASSERT_TRUE(other.close());
    }
    auto locked_elsewhere = [](std::int64_t offset) {
        pid_t child = ::fork();
        if (child == 0) {
            int fd = ::open("allfiles.dat", O_RDWR);
            struct flock region {};
            region.l_type = F_WRLCK;
            region.l_whence = SEEK_SET;
            region.l_start = offset;
            region.l_len = 10;
            ::_exit(::fcntl(fd, F_OFD_SETLK, &region) == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WEXITSTATUS(status) == 1;
    };
    EXPECT_TRUE(locked_elsewhere(120));
    EXPECT_FALSE(locked_elsewhere(200));
    ASSERT_TRUE(database.unlock(100, 50));
    EXPECT_FALSE(locked_elsewhere(120));
}

TEST_F(platform_files, identity_tells_whether_a_name_still_holds_an_open_file)
{
    write_file("allfiles.dat", "old");
    write_file("other.dat", "other");
    ASSERT_EQ(::symlink("allfiles.dat", "link.dat"), 0);
    ASSERT_EQ(::link("allfiles.dat", "hard.dat"), 0);
    platform::file database = platform::file::open_read_write("ALLFILES.DAT");
    ASSERT_TRUE(database.identity());
    EXPECT_EQ(database.identity(), platform::identity_of("ALLFILES.DAT"));
    EXPECT_EQ(database.identity(), platform::identity_of("allfiles.dat"));
    EXPECT_EQ(database.identity(), platform::identity_of("LINK.DAT"));
    EXPECT_EQ(database.identity(), platform::identity_of("HARD.DAT"));
    EXPECT_NE(database.identity(), platform::identity_of("OTHER.DAT"));
    EXPECT_FALSE(platform::identity_of("MISSING.DAT"));

    // Replaced by a rename, the name holds another file.
    write_file("new.dat", "old");
    ASSERT_EQ(::rename("new.dat", "allfiles.dat"), 0);
    ASSERT_TRUE(platform::identity_of("ALLFILES.DAT"));
    EXPECT_NE(database.identity(), platform::identity_of("ALLFILES.DAT"));
    EXPECT_EQ(database.identity(), platform::identity_of("HARD.DAT"));
    ASSERT_EQ(::unlink("allfiles.dat"), 0);
    EXPECT_FALSE(platform::identity_of("ALLFILES.DAT"));
    EXPECT_FALSE(platform::file().identity());
}


TEST_F(platform_files, a_tied_stream_goes_out_before_the_other_sends)
{
    // Standard output is buffered; standard error is tied to it, so the
    // screen shows what was written in its order.
    using mode = platform::output_stream::mode;
    platform::output_stream screen(test_support::created("SCREEN"), mode::text);
    platform::output_stream errors(test_support::created("ERRORS"), mode::text);
    platform::system_access::set_console(errors, true, nullptr);
    platform::system_access::tie(errors, &screen);
    screen.write("Testing\n");
    EXPECT_EQ(read_file("SCREEN"), "") << "the screen's stream is buffered";
    errors.write("missing\n");
    EXPECT_EQ(read_file("SCREEN"), "Testing\r\n");
    EXPECT_EQ(read_file("ERRORS"), "missing\r\n") << "the error stream goes out at once";
}

TEST_F(platform_files, read_in_memory_takes_only_what_the_system_holds)
{
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    write_file("DATA", bytes);
    platform::file data = platform::file::open_read("DATA");
    ASSERT_TRUE(data.is_open());

    // Just written, so in memory: as read_at() gives it.
    std::string piece(8192, '\0');
    ASSERT_EQ(platform::read_in_memory(data, piece.data(), piece.size(), 4096), 8192);
    EXPECT_TRUE(piece == bytes.substr(4096, 8192));

    // Put out of memory, as a database nobody read since the start: none
    // of it is taken.  A file system that keeps its files in memory keeps
    // this one too, and then has it to give.
    int fd = ::open("DATA", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fdatasync(fd), 0);
    ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    void* mapped = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    unsigned char first_page = 0;
    ASSERT_EQ(::mincore(mapped, 4096, &first_page), 0);
    ::munmap(mapped, bytes.size());
    ::close(fd);
    long got = platform::read_in_memory(data, piece.data(), piece.size(), 0);
    if (first_page & 1) {
        EXPECT_EQ(got, 8192);
    } else {
        EXPECT_EQ(got, 0);
    }

    // Asked for, then read: the same bytes, whatever was asked.
    platform::will_read(data, 14, static_cast<std::int64_t>(bytes.size()));
    platform::will_read(data, static_cast<std::int64_t>(bytes.size()) + 4096, 1 << 20);   // beyond the end
    platform::will_read(data, 0, 0);
    platform::will_read(data, -5, 10);
    std::string all(bytes.size(), '\0');
    ASSERT_TRUE(data.seek(0));
    std::size_t done = 0;
    while (done < all.size()) {
        long step = data.read(all.data() + done, all.size() - done);
        ASSERT_GT(step, 0);
        done += static_cast<std::size_t>(step);
    }
    EXPECT_TRUE(all == bytes);
}

// The benchmark's own helper, not part of the kit: it makes the inputs that
// bench/run times the programs on, and runs a program on a pseudo-terminal
// as an operator's console would.
//
//   bench_tool gif FILE MEGABYTES [strip]
//                                    an animated GIF of about that size;
//                                    strip leaves its comments out
//   bench_tool comment FILE KILOBYTES   a one-line comment, or a long text
//   bench_tool comments FILE COUNT   a one-pixel GIF with COUNT comments of a
//                                    line each
//   bench_tool database DIR RECORDS  MAKEWILD.DAT and ALLFILES.DAT in DIR
//   bench_tool pty RSS_FILE ANSWER PROGRAM ARGS...
//   bench_tool replace FILE          a durable replace of FILE by a copy of
//                                    itself: copy beside it in 1 MB reads
//                                    and writes, fsync, rename over it,
//                                    fsync the directory
//   bench_tool cold FILE             puts FILE out of the page cache, as
//                                    after a reboot; fails where the
//                                    system keeps it
//   bench_tool repeat RSS_FILE COUNT STATUS PROGRAM ARGS...
//                                    runs the program COUNT times, one
//                                    after the other, as a batch file's
//                                    loop would; fails at the first run
//                                    that ends with another status than
//                                    STATUS; the largest peak resident
//                                    memory of the runs, in kilobytes, to
//                                    RSS_FILE
//   bench_tool loop FILE...          the least a rewrite loop does, file by
//                                    file: read it, write a copy beside it,
//                                    fsync the copy, rename it over the file
//   bench_tool pictures DIR COUNT    COUNT small GIFs in DIR, F0000000.GIF
//                                    upwards, each with a one-line comment
//
// The pty runner gives the program a new terminal as standard input, output
// and error, types ANSWER (a C escape \n is a line end) once the program
// asks its question ("(y/n)?"; at once where none is asked, as with an
// empty ANSWER), and reads everything the program shows until it ends, as
// a terminal would.  A key typed before the question would be thrown away
// as typeahead.  It writes the
// program's own peak resident memory in kilobytes to RSS_FILE and ends with
// the program's status.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int width = 320;
constexpr int height = 200;
constexpr int min_code_size = 8;   // 256 colours
constexpr int clear_code = 1 << min_code_size;
constexpr int end_code = clear_code + 1;
// A clear code this often keeps every code 9 bits wide: the decoder's table
// grows by one entry per code and never reaches 512.
constexpr int codes_between_clears = 250;

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "bench_tool: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

void put(std::FILE* out, const void* data, std::size_t size)
{
    if (std::fwrite(data, 1, size, out) != size) die("write");
}

void put_byte(std::FILE* out, unsigned byte)
{
    unsigned char b = static_cast<unsigned char>(byte);
    put(out, &b, 1);
}

void put_word(std::FILE* out, unsigned value)
{
    put_byte(out, value & 0xFF);
    put_byte(out, value >> 8);
}

// Data cut into full 255-byte sub-blocks (the last one shorter), then the
// terminator.
void put_sub_blocks(std::FILE* out, const std::vector<unsigned char>& data)
{
    for (std::size_t at = 0; at < data.size(); at += 255) {
        std::size_t size = std::min<std::size_t>(255, data.size() - at);
        put_byte(out, static_cast<unsigned>(size));
        put(out, data.data() + at, size);
    }
    put_byte(out, 0);
}

// A cheap generator, so every frame differs and nothing compresses away.
std::uint32_t next_random(std::uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// One frame's LZW data: every pixel a literal 9-bit code, packed LSB first.
std::vector<unsigned char> frame_data(std::uint32_t& state)
{
    std::vector<unsigned char> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    auto code = [&](unsigned value) {
        bits |= value << count;
        count += 9;
        while (count >= 8) {
            bytes.push_back(static_cast<unsigned char>(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    code(clear_code);
    for (int pixel = 0, run = 0; pixel < width * height; ++pixel, ++run) {
        if (run == codes_between_clears) {
            code(clear_code);
            run = 0;
        }
        code(next_random(state) & 0xFF);
    }
    code(end_code);
    if (count > 0) bytes.push_back(static_cast<unsigned char>(bits & 0xFF));
    return bytes;
}

std::vector<unsigned char> text_of(std::size_t size, const char* line)
{
    std::vector<unsigned char> text;
    while (text.size() < size) text.insert(text.end(), line, line + std::strlen(line));
    text.resize(size);
    return text;
}

// A long comment as an operator's notes read: CR LF lines with a few CP437
// letters and a tab, so the readable listing has every kind of byte to show.
const char* long_line = "Sunset over the bay, taken from the pier at dusk \x82t\xe9\t(c) the board\r\n";

int make_gif(const char* name, long megabytes, bool with_comments)
{
    std::FILE* out = std::fopen(name, "wb");
    if (!out) die(name);
    put(out, "GIF89a", 6);
    put_word(out, width);
    put_word(out, height);
    put_byte(out, 0xF7);   // global colour table of 256 entries
    put_byte(out, 0);
    put_byte(out, 0);
    for (int i = 0; i < 256; ++i) {
        put_byte(out, i);
        put_byte(out, 255 - i);
        put_byte(out, (i * 7) & 0xFF);
    }
    // The Netscape loop block every animation carries.
    put_byte(out, 0x21);
    put_byte(out, 0xFF);
    put_byte(out, 11);
    put(out, "NETSCAPE2.0", 11);
    put(out, "\x03\x01\x00\x00\x00", 5);

    std::uint32_t state = 2463534242u;
    std::size_t frame_bytes = frame_data(state).size();
    long frames = megabytes * 1000000L / static_cast<long>(frame_bytes + frame_bytes / 255 + 20);
    for (long frame = 0; frame < frames; ++frame) {
        // A few comments between frames: a long one near the start, short
        // ones further on.
        if (with_comments && frame == frames / 8) {
            put_byte(out, 0x21);
            put_byte(out, 0xFE);
            put_sub_blocks(out, text_of(1 << 20, long_line));
        }
        if (with_comments && (frame == frames / 2 || frame == 3 * frames / 4)) {
            put_byte(out, 0x21);
            put_byte(out, 0xFE);
            put_sub_blocks(out, text_of(40, "Frame notes: the pier, the gulls, dusk.\n"));
        }
        // Graphic Control Extension: a delay of 4/100 s.
        put(out, "\x21\xF9\x04\x04\x04\x00\x00\x00", 8);
        put_byte(out, 0x2C);
        put_word(out, 0);
        put_word(out, 0);
        put_word(out, width);
        put_word(out, height);
        put_byte(out, 0);
        put_byte(out, min_code_size);
        put_sub_blocks(out, frame_data(state));
    }
    if (with_comments) {
        put_byte(out, 0x21);
        put_byte(out, 0xFE);
        put_sub_blocks(out, text_of(31, "640x480x256 Sunset over the bay"));
    }
    put_byte(out, 0x3B);
    if (std::fclose(out) != 0) die(name);
    return 0;
}

int make_comment(const char* name, long kilobytes)
{
    std::FILE* out = std::fopen(name, "wb");
    if (!out) die(name);
    std::vector<unsigned char> text = kilobytes == 0 ? text_of(31, "640x480x256 Sunset over the bay")
                                                     : text_of(static_cast<std::size_t>(kilobytes) << 10, long_line);
    put(out, text.data(), text.size());
    if (std::fclose(out) != 0) die(name);
    return 0;
}

// A picture an operator has annotated over the years: one pixel, and a
// comment of a line for every note.
int make_commented_gif(const char* name, long count)
{
    std::FILE* out = std::fopen(name, "wb");
    if (!out) die(name);
    put(out, "GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
    put(out, "\x00\x00\x00\xff\xff\xff", 6);   // two colours
    for (long i = 0; i < count; ++i) {
        char text[80];
        int length = std::snprintf(text, sizeof text, "Note %06ld: sunset over the bay, from the pier\r\n", i);
        put_byte(out, 0x21);
        put_byte(out, 0xFE);
        put_sub_blocks(out, std::vector<unsigned char>(text, text + length));
    }
    put(out, "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 20);
    if (std::fclose(out) != 0) die(name);
    return 0;
}

// MAKEWILD.DAT names an empty database directory, so ALLFILES.DAT lies in
// DIR beside it, the home-node directory the tools run in.  ALLFILES.DAT holds RECORDS records of 297 bytes, all in use, named
// F0000000.GIF upwards from the first record.
int make_database(const std::string& directory, long records)
{
    constexpr int record_size = 297;
    std::string makewild = directory + "/makewild.dat";
    std::FILE* out = std::fopen(makewild.c_str(), "wb");
    if (!out) die(makewild.c_str());
    std::vector<unsigned char> bytes(300, 0);   // byte 95, the directory's length, is 0
    put(out, bytes.data(), bytes.size());
    if (std::fclose(out) != 0) die(makewild.c_str());

    std::string allfiles = directory + "/ALLFILES.DAT";
    out = std::fopen(allfiles.c_str(), "wb");
    if (!out) die(allfiles.c_str());
    unsigned char header[14] = {};
    header[12] = record_size & 0xFF;
    header[13] = record_size >> 8;
    put(out, header, sizeof header);
    unsigned char record[record_size];
    for (long i = 0; i < records; ++i) {
        std::memset(record, 0, sizeof record);
        char name[32];
        std::snprintf(name, sizeof name, "F%07ld.GIF", i % 10000000);
        record[8] = static_cast<unsigned char>(std::strlen(name));
        std::memcpy(record + 9, name, std::strlen(name));
        const char* text = "Uploaded by the sysop";
        record[74] = static_cast<unsigned char>(std::strlen(text));
        std::memcpy(record + 75, text, std::strlen(text));
        std::memset(record + 135, 'x', sizeof record - 135);
        put(out, record, sizeof record);
    }
    if (std::fclose(out) != 0) die(allfiles.c_str());
    return 0;
}

std::string unescape(const char* text)
{
    std::string result;
    for (; *text; ++text) {
        if (text[0] == '\\' && (text[1] == 'n' || text[1] == 'r')) {
            result += text[1] == 'n' ? '\n' : '\r';
            ++text;
        } else {
            result += *text;
        }
    }
    return result;
}

int run_on_pty(const char* rss_file, const char* answer, char** command)
{
    int master;
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0) die("forkpty");
    if (child == 0) {
        execvp(command[0], command);
        _exit(127);
    }
    std::string typed = unescape(answer);
    // A program that never ends (an answer it did not take) ends the
    // benchmark instead of holding it for ever.
    alarm(600);
    const std::string question = "(y/n)?";
    // The last bytes shown, enough to hold the question across two reads.
    std::string tail;
    // Read what the program shows until its side of the terminal closes.
    char screen[65536];
    for (;;) {
        ssize_t got = read(master, screen, sizeof screen);
        if (got > 0) {
            if (!typed.empty()) {
                tail.append(screen, static_cast<std::size_t>(got));
                if (tail.find(question) != std::string::npos) {
                    if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
                        die("write to the terminal");
                    typed.clear();
                }
                if (tail.size() > question.size()) tail.erase(0, tail.size() - question.size());
            }
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0)
        if (errno != EINTR) die("wait4");
    std::FILE* out = std::fopen(rss_file, "w");
    if (!out) die(rss_file);
    std::fprintf(out, "%ld\n", usage.ru_maxrss);
    std::fclose(out);
    close(master);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A cold read without dropping every cache of the machine: the file's
// pages are written out and dropped, and what the system still holds of
// it is counted.  The file must be left nearly all on the disk.
int make_cold(const char* name)
{
    int fd = open(name, O_RDONLY);
    if (fd < 0) die(name);
    struct stat info;
    if (fstat(fd, &info) != 0) die(name);
    if (fdatasync(fd) != 0) die(name);
    int failed = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (failed != 0) {
        errno = failed;
        die(name);
    }
    std::size_t pages = (static_cast<std::size_t>(info.st_size) + 4095) / 4096;
    std::size_t resident = 0;
    if (info.st_size > 0) {
        void* mapped = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) die(name);
        std::vector<unsigned char> in_core(pages);
        if (mincore(mapped, static_cast<std::size_t>(info.st_size), in_core.data()) != 0) die("mincore");
        for (unsigned char page : in_core) resident += page & 1;
        munmap(mapped, static_cast<std::size_t>(info.st_size));
    }
    close(fd);
    if (resident > pages / 100) {
        std::fprintf(stderr, "bench_tool: %s: %zu of %zu pages stay in memory\n", name, resident, pages);
        return 1;
    }
    return 0;
}

// Start-up is what a loop of many small runs pays for every file: the
// program started, loaded and ended, with nothing of a shell between.
int repeat(const char* rss_file, long count, int wanted, char** command)
{
    for (long i = 0; i < count; ++i) {
        pid_t child;
        int failed = posix_spawnp(&child, command[0], nullptr, nullptr, command, environ);
        if (failed != 0) {
            errno = failed;
            die(command[0]);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0)
            if (errno != EINTR) die("waitpid");
        if (!WIFEXITED(status) || WEXITSTATUS(status) != wanted) {
            std::fprintf(stderr, "bench_tool: run %ld of %s failed\n", i + 1, command[0]);
            return 1;
        }
    }
    struct rusage usage {};
    if (getrusage(RUSAGE_CHILDREN, &usage) != 0) die("getrusage");
    std::FILE* out = std::fopen(rss_file, "w");
    if (!out) die(rss_file);
    std::fprintf(out, "%ld\n", usage.ru_maxrss);
    if (std::fclose(out) != 0) die(rss_file);
    return 0;
}

}  // namespace

// A file replaced by a copy of itself written beside it, 1 MB at a time,
// forced to the disk and renamed over it: false on any failure.
bool copy_over(const std::string& path, std::vector<char>& buffer)
{
    std::string copy = path + ".new";
    int in = ::open(path.c_str(), O_RDONLY);
    int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (in < 0 || out < 0) return false;
    for (;;) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) return false;
        if (got == 0) break;
        if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) return false;
    }
    if (::fsync(out) != 0 || ::close(out) != 0 || ::rename(copy.c_str(), path.c_str()) != 0) return false;
    ::close(in);
    return true;
}

// The least any rewrite that keeps its promise must do: the limit of the
// kit's rewrite rows.
int durable_replace(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
    std::vector<char> buffer(1 << 20);
    if (!copy_over(path, buffer)) return 1;
    int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0 || ::fsync(dir) != 0) return 1;
    ::close(dir);
    return 0;
}

// The reference of the rewrite loops: what any program that rewrites a
// file through a copy must do at the least, with nothing checked and no
// name matched, in one process.
int rewrite_loop(int count, char** files)
{
    std::vector<char> buffer(1 << 20);
    for (int i = 0; i < count; ++i)
        if (!copy_over(files[i], buffer)) return 1;
    return 0;
}

// A board's file area of small pictures: a 1x1 GIF with a one-line comment.
int make_pictures(const std::string& directory, long count, bool lower_case = false)
{
    const unsigned char picture[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,   // header
                                     0, 0, 0, 255, 255, 255,                                  // 2 colours
                                     0x21, 0xFE, 17, 'U', 'p', 'l', 'o', 'a', 'd', 'e', 'd', ' ', 'b', 'y', ' ',
                                     's', 'y', 's', 'o', 'p', 0,                              // the comment
                                     0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,    // one pixel
                                     0x3B};
    for (long i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, lower_case ? "/f%07ld.gif" : "/F%07ld.GIF", i);
        std::string path = directory + name;
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) die(path.c_str());
        put(out, picture, sizeof picture);
        if (std::fclose(out) != 0) die(path.c_str());
    }
    return 0;
}

int main(int argc, char** argv)
{
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "gif" && argc == 4) return make_gif(argv[2], std::atol(argv[3]), true);
    if (what == "gif" && argc == 5 && std::string(argv[4]) == "strip") return make_gif(argv[2], std::atol(argv[3]), false);
    if (what == "comment" && argc == 4) return make_comment(argv[2], std::atol(argv[3]));
    if (what == "comments" && argc == 4) return make_commented_gif(argv[2], std::atol(argv[3]));
    if (what == "database" && argc == 4) return make_database(argv[2], std::atol(argv[3]));
    if (what == "pty" && argc >= 5) return run_on_pty(argv[2], argv[3], argv + 4);
    if (what == "replace" && argc == 3) return durable_replace(argv[2]);
    if (what == "cold" && argc == 3) return make_cold(argv[2]);
    if (what == "repeat" && argc >= 6) return repeat(argv[2], std::atol(argv[3]), std::atoi(argv[4]), argv + 5);
    if (what == "loop" && argc >= 3) return rewrite_loop(argc - 2, argv + 2);
    if (what == "pictures" && argc == 4) return make_pictures(argv[2], std::atol(argv[3]));
    if (what == "pictures" && argc == 5 && std::string(argv[4]) == "lower")
        return make_pictures(argv[2], std::atol(argv[3]), true);
    std::fprintf(stderr,
                 "usage: bench_tool gif FILE MEGABYTES [strip] | comment FILE KILOBYTES | comments FILE COUNT |"
                 " database DIR RECORDS | pty RSS_FILE ANSWER PROGRAM ARGS... | replace FILE | cold FILE |"
                 " repeat RSS_FILE COUNT STATUS PROGRAM ARGS... | loop FILE... | pictures DIR COUNT [lower]\n");
    return 2;
}

// Buffered streams over a file, standard input, output and error, or bytes
// in memory: the walks read a stream and cannot tell a file from a test's
// bytes.  Output streams are DOS text streams or binary; on a terminal the
// console's character set decides how each byte shows (console.h).
#pragma once

#include "platform/file.h"
#include "platform/names.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The formats are C99's on every system (mingw-w64 brings its own printf):
// GCC is told so by name, clang knows only the one name.
#if defined(__clang__)
#define printf_format(format_index, first) __attribute__((format(printf, format_index, first)))
#else
#define printf_format(format_index, first) __attribute__((format(gnu_printf, format_index, first)))
#endif

namespace platform {

class output_stream;
struct terminal_charset;

// A digest of a file's bytes from its start, whatever reads brought them:
// where neither a read lease nor the stamps can tell a rewrite of another
// program's change (stamps of one or two seconds), the bytes read are
// compared with those the file holds just before the swap.
class byte_digest {
public:
    void add(const char* data, std::size_t size);
    std::uint64_t value() const;
    std::int64_t length() const { return length_; }

private:
    void mix(std::uint64_t word);

    std::uint64_t state_ = 0x9E3779B97F4A7C15u;
    unsigned char pending_[8] = {};
    std::size_t pending_size_ = 0;
    std::int64_t length_ = 0;
};
// Whether `source` holds exactly the bytes `digest` was taken of.
bool holds_bytes_of(file& source, const byte_digest& digest);

// Buffered input from a file or standard input, or the same reading of
// bytes already in memory (a test's, a fuzzer's): the walks cannot tell.
class input_stream {
public:
    static constexpr std::size_t buffer_size = 131072;

    input_stream() = default;
    // `buffer` bytes are read at a time.
    explicit input_stream(file&& source, std::size_t buffer = buffer_size);
    // Reads `bytes`, which must outlive the stream; there is no file below.
    explicit input_stream(std::string_view bytes);
    input_stream(input_stream&&) noexcept = default;
    input_stream& operator=(input_stream&&) noexcept = default;

    bool is_open() const { return in_memory_ || source_.is_open(); }
    // What a failed open met, for the program to say (file.h).
    const hints& open_hints() const { return source_.open_hints(); }
    // One byte, or -1 at end of file or on error.
    int get()
    {
        if (next_ < end_) return static_cast<unsigned char>(data_[next_++]);
        return refill() ? static_cast<unsigned char>(data_[next_++]) : -1;
    }
    // Up to `size` bytes; fewer only at end of file or on error.
    std::size_t read(void* data, std::size_t size);
    // Passes over up to `size` bytes without copying them; the count passed
    // over, fewer only at end of file or on error.
    std::size_t skip(std::size_t size)
    {
        if (end_ - next_ >= size) {
            next_ += size;
            return size;
        }
        return skip_beyond_buffer(size);
    }
    // The bytes buffered, or else the next bufferful read from the file,
    // taken from the stream without a copy: `data` points at them until the
    // next call.  0 at end of file or on error.
    std::size_t take_buffered(const char*& data)
    {
        if (next_ == end_ && !refill()) return 0;
        data = data_ + next_;
        std::size_t size = end_ - next_;
        next_ = end_;
        return size;
    }
    // As take_buffered(), but the bytes stay in the stream: skip() takes
    // them.
    std::size_t peek_buffered(const char*& data)
    {
        if (next_ == end_ && !refill()) return 0;
        data = data_ + next_;
        return end_ - next_;
    }
    bool failed() const { return failed_; }
    bool close();
    // Why the open of the file below failed (file.h).
    open_failure why() const { return source_.why(); }
    // Whether the file below is the one `other` writes.
    bool same_file_as(const output_stream& other) const;
    // From here on the stream keeps a digest of the file's bytes from its
    // start as they are read, a byte read twice counted once.
    void keep_digest() { digesting_ = true; }
    bool keeps_digest() const { return digesting_; }
    const byte_digest& digest() const { return digest_; }

private:
    friend struct system_access;
    friend class pass_through;

    // `out` may hold runs of this stream's buffer it was given with
    // write_in_place(): it writes them out before the buffer is read into
    // again, moved or let go.  See `pass_through`.
    void pass_to(output_stream* out) { passed_to_ = out; }

    bool refill();
    // What the stream passed to holds of the buffer goes out first.
    void send_passed();
    std::size_t skip_beyond_buffer(std::size_t size);
    // `size` bytes just read from the file into `data`.
    void note_read(const char* data, std::size_t size);

    file source_;
    output_stream* passed_to_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = buffer_size;
    // The bytes being read: the buffer's, or the memory given.
    const char* data_ = nullptr;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    bool in_memory_ = false;
    bool failed_ = false;
    bool digesting_ = false;
    std::int64_t at_ = 0;   // the file position of the next read
    byte_digest digest_;
    // Told after each read from the file: where reading stands, and
    // whether it met the end (system_access::watch_reads).
    void (*watch_)(void*, std::int64_t, bool) = nullptr;
    void* watch_context_ = nullptr;
};

// Buffered output to a file, standard output or standard error, or to a
// growing string of bytes in memory (for tests and fuzzers).  A text
// stream turns each line feed into CR LF, as DOS text files have it.  On a
// terminal a console stream sends each byte as the terminal's character set
// shows it.  The kit's own texts act there as on the DOS console (a line
// feed ends the line; BEL, BS, TAB and CR act); data (names, descriptions,
// comments) only shows.  Standard output is buffered on a terminal too, so
// a listing goes out in large writes: it is flushed at the end of the run,
// before a key is read (the keyboard and standard input see to that), and
// by a program that shows something before it goes on (a question, the
// spinner).  Standard error goes out at the end of every call, after what
// standard output holds, so the screen shows both in the order written.
// Anywhere else every kind of byte goes out as it is.  A failed write makes
// failed() true; the bytes are then lost.
class output_stream {
public:
    static constexpr std::size_t buffer_size = 65536;
    // For a large file written whole from start to end (a GIF's copy): the
    // file system keeps a file in pieces as large as its writes, and
    // fewer, larger pieces are faster to write to the disk and to free.
    static constexpr std::size_t large_buffer_size = std::size_t{1} << 20;
    // As large a buffer as a file of `length` bytes needs, in whole pages,
    // up to the large one: a small GIF's rewrite maps and fills no megabyte.
    static constexpr std::size_t large_buffer_for(std::int64_t length)
    {
        constexpr std::int64_t page = 4096;
        if (length < 0 || length >= static_cast<std::int64_t>(large_buffer_size)) return large_buffer_size;
        return static_cast<std::size_t>((length / page + 1) * page);
    }

    enum class mode { binary, text };

    output_stream() = default;
    output_stream(file&& target, mode how, std::size_t buffer = buffer_size);
    // Appends to `sink`, which must outlive the stream.  Past `limit` bytes
    // in all, a write fails as on a full disk.
    output_stream(std::string& sink, mode how, std::size_t limit = std::string::npos);
    ~output_stream();
    output_stream(output_stream&&) noexcept = default;
    // No assignment: it would drop the bytes still buffered for the stream
    // it replaced, unseen.  open() fills a stream that is not open.
    output_stream& operator=(output_stream&&) = delete;

    // Takes `target`; refused (false) while this stream is still open, so
    // nothing buffered is lost: close() it first, and check that.
    bool open(file&& target, mode how, std::size_t buffer = buffer_size);

    bool is_open() const { return sink_ != nullptr || target_.is_open(); }
    // Each returns false once the stream has failed.
    //
    // The kit's own text.
    bool write(const void* data, std::size_t size);
    bool write(std::string_view text) { return write(text.data(), text.size()); }
    bool put(unsigned char byte);
    // Data: on a terminal every control code in it shows as a character.
    bool write_data(const void* data, std::size_t size);
    bool write_data(std::string_view text) { return write_data(text.data(), text.size()); }
    // A GIF comment's bytes: data, except that on a terminal its line ends,
    // LF and CR LF (within one call), still end lines, so a comment of
    // several lines reads as lines.
    bool write_comment(const void* data, std::size_t size);
    // printf-style: the format is always the program's own text, and what
    // each conversion gives (a name, a description, a number) is data.
    bool print(const char* format, ...) printf_format(2, 3);
    // The kit's own screen codes (clearing the screen): sent as they are,
    // so they act on the terminal.
    bool write_screen_code(std::string_view code);

    // As write(), for a run of bytes that stays where it lies until
    // send_in_place(): in a binary stream to a file, a large run goes
    // out from there, in its place among the bytes written around it, in
    // the stream's next write to the file, without a copy into the
    // buffer.  A file being copied, its input stream passed to this one
    // (`pass_through`), is written so.
    bool write_in_place(const void* data, std::size_t size);

    bool flush();
    // Flush, then have the system put the bytes on the disk.
    bool flush_to_disk();
    // Flush and close; false when anything written was lost.
    bool close();
    bool failed() const { return failed_; }
    // Why the file below refused the bytes, in the system's words.
    std::string failure_reason() const { return target_.failure_reason(); }
    // Whether the bytes go to a terminal, shown in its character set.
    bool shows_on_terminal() const { return shown_ != nullptr; }
    // Whether the bytes written so far end with a line end (or are none),
    // so that a line of the program's own can start on a line of its own.
    bool at_line_start() const { return at_line_start_; }

private:
    friend struct system_access;
    friend class input_stream;   // a passed buffer's runs are sent
    friend class pass_through;

    // Writes out every run in place, and what is buffered before it, up
    // to the file's last page boundary; the rest is kept in the buffer.
    bool send_in_place();

    enum class kind { own_text, data, comment };
    bool write_as(const char* data, std::size_t size, kind what);
    bool emit(const char* data, std::size_t size);
    // Hands bytes to the file or the memory below; false when not all went.
    bool deliver(const char* data, std::size_t size);
    bool end_of_call();
    // The buffer and the runs in place in their order; to a page boundary
    // of the file, keeping the rest, or all of it.
    bool send_with_runs_in_place(bool to_boundary);
    void forget_runs_in_place()
    {
        in_place_count_ = 0;
        in_place_bytes_ = 0;
    }
    void flush_tied()
    {
        if (tied_) tied_->flush();
    }

    output_stream* tied_ = nullptr;
    file target_;
    std::string* sink_ = nullptr;
    std::size_t limit_ = 0;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = buffer_size;
    std::size_t used_ = 0;
    // A run in place goes out behind the first `after` bytes of the buffer.
    struct run_in_place {
        std::size_t after;
        const char* data;
        std::size_t size;
    };
    static constexpr std::size_t most_in_place = 32;
    // Shorter runs are copied: a call of their own would cost more.
    static constexpr std::size_t least_in_place = 4096;
    std::array<run_in_place, most_in_place> in_place_{};
    std::size_t in_place_count_ = 0;
    std::size_t in_place_bytes_ = 0;
    bool text_ = false;
    bool immediate_ = false;
    const terminal_charset* shown_ = nullptr;
    bool failed_ = false;
    bool at_line_start_ = true;
};

// While it lives, `out` may write runs of `in`'s buffer where they lie
// (write_in_place); `in` has them written out before it reads on.  Both
// streams must outlive it, unmoved.
class pass_through {
public:
    pass_through(input_stream& in, output_stream& out) : in_(in), out_(out) { in_.pass_to(&out_); }
    ~pass_through()
    {
        out_.send_in_place();
        in_.pass_to(nullptr);
    }
    pass_through(const pass_through&) = delete;
    pass_through& operator=(const pass_through&) = delete;

private:
    input_stream& in_;
    output_stream& out_;
};

// Opens a file for binary reading as a buffered stream (is_open() false on failure).
input_stream open_input(std::string_view dos_name, name_use use = name_use::change);

// The standard streams.  Output and error are DOS text streams.
output_stream& standard_output();
output_stream& standard_error();

}  // namespace platform

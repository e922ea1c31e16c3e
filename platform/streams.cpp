// Buffered streams and DOS text translation; no system call of their own,
// everything goes through `file`.
#include "platform/streams.h"
#include "platform/console.h"
#include "internal.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

namespace platform {

namespace {

constexpr std::int64_t page_size = 4096;

// How many of the next `size` bytes to `target` would lie past the last page
// boundary they reach; none where the file has no position (a pipe or a
// terminal) or the bytes do not reach a boundary.
std::size_t unaligned_tail(file& target, std::size_t size)
{
    std::int64_t at = target.position();
    if (at < 0) return 0;
    auto tail = static_cast<std::size_t>((at + static_cast<std::int64_t>(size)) % page_size);
    return tail < size ? tail : 0;
}

// How many bytes, written behind `buffered` bytes not yet sent, reach the
// next page boundary of `target`'s file; none where the file has no
// position or room is short in the buffer.
std::size_t bytes_to_page_boundary(file& target, std::size_t buffered, std::size_t capacity)
{
    std::int64_t at = target.position();
    if (at < 0) return 0;
    auto past = static_cast<std::size_t>((at + static_cast<std::int64_t>(buffered)) % page_size);
    std::size_t to_boundary = past == 0 ? 0 : static_cast<std::size_t>(page_size) - past;
    return to_boundary <= capacity - buffered ? to_boundary : 0;
}

}  // namespace

void byte_digest::mix(std::uint64_t word)
{
    state_ = (state_ ^ word) * 0xFF51AFD7ED558CCDu;
    state_ ^= state_ >> 29;
}

void byte_digest::add(const char* data, std::size_t size)
{
    length_ += static_cast<std::int64_t>(size);
    // Whole words from wherever the last call left off, so that the digest
    // does not depend on where the reads were cut.
    while (pending_size_ > 0 && pending_size_ < sizeof pending_ && size > 0) {
        pending_[pending_size_++] = static_cast<unsigned char>(*data++);
        --size;
    }
    if (pending_size_ == sizeof pending_) {
        std::uint64_t word;
        std::memcpy(&word, pending_, sizeof word);
        mix(word);
        pending_size_ = 0;
    }
    for (; size >= 8; data += 8, size -= 8) {
        std::uint64_t word;
        std::memcpy(&word, data, sizeof word);
        mix(word);
    }
    std::memcpy(pending_ + pending_size_, data, size);
    pending_size_ += size;
}

std::uint64_t byte_digest::value() const
{
    byte_digest last = *this;
    std::uint64_t word = static_cast<std::uint64_t>(length_);
    for (std::size_t i = 0; i < pending_size_; ++i) word ^= std::uint64_t{pending_[i]} << (8 * i) << 8;
    last.mix(word);
    last.mix(static_cast<std::uint64_t>(pending_size_));
    return last.state_;
}

bool holds_bytes_of(file& source, const byte_digest& digest)
{
    if (source.length() != digest.length()) return false;
    auto buffer = std::make_unique<char[]>(input_stream::buffer_size);
    byte_digest now;
    while (now.length() < digest.length()) {
        long got = source.read_at(buffer.get(), input_stream::buffer_size, now.length());
        if (got <= 0) return false;
        now.add(buffer.get(), static_cast<std::size_t>(got));
    }
    return now.length() == digest.length() && now.value() == digest.value();
}

input_stream::input_stream(file&& source, std::size_t buffer) : source_(std::move(source)), capacity_(buffer) {}

void input_stream::send_passed()
{
    if (passed_to_) passed_to_->send_in_place();
}

void input_stream::note_read(const char* data, std::size_t size)
{
    auto end = at_ + static_cast<std::int64_t>(size);
    if (digesting_ && at_ <= digest_.length() && end > digest_.length()) {
        auto known = static_cast<std::size_t>(digest_.length() - at_);
        digest_.add(data + known, size - known);
    }
    at_ = end;
    if (watch_) watch_(watch_context_, at_, size == 0);
}

input_stream::input_stream(std::string_view bytes) : data_(bytes.data()), end_(bytes.size()), in_memory_(true) {}

bool input_stream::refill()
{
    if (in_memory_ || failed_ || !source_.is_open()) return false;
    send_passed();
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
    data_ = buffer_.get();
    next_ = end_ = 0;
    long got = source_.read(buffer_.get(), capacity_);
    if (got < 0) {
        failed_ = true;
        return false;
    }
    end_ = static_cast<std::size_t>(got);
    note_read(buffer_.get(), end_);
    return got > 0;
}

std::size_t input_stream::read(void* data, std::size_t size)
{
    char* out = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        if (next_ == end_) {
            // Large reads bypass the buffer: one copy less for the bulk copies.
            if (size - done >= buffer_size && !in_memory_ && source_.is_open() && !failed_) {
                long got = source_.read(out + done, size - done);
                if (got < 0) failed_ = true;
                if (got == 0) note_read(out + done, 0);
                if (got <= 0) break;
                note_read(out + done, static_cast<std::size_t>(got));
                done += static_cast<std::size_t>(got);
                continue;
            }
            if (!refill()) break;
        }
        std::size_t take = std::min(size - done, end_ - next_);
        std::memcpy(out + done, data_ + next_, take);
        next_ += take;
        done += take;
    }
    return done;
}

bool input_stream::same_file_as(const output_stream& other) const { return source_.same_file_as(other.target_); }

bool input_stream::close()
{
    send_passed();
    if (in_memory_) {
        in_memory_ = false;
        data_ = nullptr;
        next_ = end_ = 0;
        return true;
    }
    // A closed stream keeps no memory: a batch holds many of them.
    buffer_.reset();
    data_ = nullptr;
    next_ = end_ = 0;
    return source_.close();
}

std::size_t input_stream::skip_beyond_buffer(std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        if (next_ == end_ && !refill()) break;
        std::size_t take = std::min(size - done, end_ - next_);
        next_ += take;
        done += take;
    }
    return done;
}

output_stream::output_stream(file&& target, mode how, std::size_t buffer)
    : target_(std::move(target)), capacity_(buffer), text_(how == mode::text)
{
}

output_stream::output_stream(std::string& sink, mode how, std::size_t limit)
    : sink_(&sink), limit_(limit), text_(how == mode::text)
{
}

output_stream::~output_stream()
{
    if (is_open()) flush();
}

bool output_stream::open(file&& target, mode how, std::size_t buffer)
{
    if (is_open()) return false;
    target_ = std::move(target);
    if (buffer != capacity_) buffer_.reset();
    capacity_ = buffer;
    text_ = how == mode::text;
    used_ = 0;
    forget_runs_in_place();
    failed_ = false;
    at_line_start_ = true;
    return true;
}

bool output_stream::deliver(const char* data, std::size_t size)
{
    if (!sink_) return target_.write(data, size);
    if (sink_->size() > limit_ || size > limit_ - sink_->size()) {
        sink_->append(data, limit_ - std::min(limit_, sink_->size()));
        return false;
    }
    sink_->append(data, size);
    return true;
}

void system_access::set_console(output_stream& stream, bool immediate, const terminal_charset* shown)
{
    stream.immediate_ = immediate;
    stream.shown_ = shown;
}

bool output_stream::emit(const char* data, std::size_t size)
{
    if (failed_) return false;
    if (size > 0) at_line_start_ = data[size - 1] == '\n';
    // Memory takes the bytes as they come: a buffer would only copy them twice.
    if (sink_) {
        if (!deliver(data, size)) failed_ = true;
        return !failed_;
    }
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
    while (size > 0) {
        // With runs in place waiting, the buffer goes out with them.
        if (in_place_count_ > 0 && (used_ == capacity_ || size >= capacity_)) {
            if (!send_with_runs_in_place(true)) return false;
            continue;
        }
        if (used_ == capacity_) {
            // A full buffer goes out up to a page boundary of the file and
            // keeps the rest: once a short write (a header sent at once)
            // has put the file off a boundary, every later write would
            // otherwise split pages, which makes the file system's writing
            // to the disk markedly slower.
            std::size_t keep = unaligned_tail(target_, used_);
            if (!deliver(buffer_.get(), used_ - keep)) {
                used_ = 0;
                failed_ = true;
                return false;
            }
            std::memmove(buffer_.get(), buffer_.get() + used_ - keep, keep);
            used_ = keep;
        }
        // Before a big run the buffer is topped up to a page boundary of the
        // file and sent, so that the run itself can go straight out.
        if (used_ > 0 && size >= capacity_) {
            std::size_t top_up = bytes_to_page_boundary(target_, used_, capacity_);
            std::memcpy(buffer_.get() + used_, data, top_up);
            used_ += top_up;
            data += top_up;
            size -= top_up;
            if (!deliver(buffer_.get(), used_)) {
                used_ = 0;
                failed_ = true;
                return false;
            }
            used_ = 0;
        }
        // Big runs go straight out once the buffer is empty, all but a tail
        // past the last page boundary.
        if (used_ == 0 && size >= capacity_) {
            std::size_t direct = size - unaligned_tail(target_, size);
            if (!deliver(data, direct)) {
                failed_ = true;
                return false;
            }
            data += direct;
            size -= direct;
            continue;
        }
        std::size_t take = std::min(size, capacity_ - used_);
        std::memcpy(buffer_.get() + used_, data, take);
        used_ += take;
        data += take;
        size -= take;
    }
    return true;
}

bool output_stream::send_with_runs_in_place(bool to_boundary)
{
    file::chunk pieces[2 * most_in_place + 1];
    std::size_t count = 0;
    std::size_t own = 0;
    for (std::size_t i = 0; i < in_place_count_; ++i) {
        const run_in_place& run = in_place_[i];
        if (run.after > own) pieces[count++] = {buffer_.get() + own, run.after - own};
        own = run.after;
        pieces[count++] = {run.data, run.size};
    }
    if (used_ > own) pieces[count++] = {buffer_.get() + own, used_ - own};
    // What lies past the last page boundary is kept, whoever's it is.
    char tail[page_size];
    std::size_t keep = to_boundary ? unaligned_tail(target_, used_ + in_place_bytes_) : 0;
    if (keep > capacity_) keep = 0;
    for (std::size_t cut = keep; cut > 0;) {
        file::chunk& last = pieces[count - 1];
        std::size_t take = std::min(cut, last.size);
        std::memcpy(tail + cut - take, static_cast<const char*>(last.data) + last.size - take, take);
        last.size -= take;
        cut -= take;
        if (last.size == 0) --count;
    }
    bool sent = system_access::write_chunks(target_, pieces, count);
    std::memcpy(buffer_.get(), tail, keep);
    used_ = keep;
    forget_runs_in_place();
    if (!sent) failed_ = true;
    return sent;
}

bool output_stream::write_in_place(const void* data, std::size_t size)
{
    if (sink_ || text_ || shown_ || immediate_ || tied_ || size < least_in_place || failed_) return write(data, size);
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
    if (in_place_count_ == most_in_place && !send_with_runs_in_place(true)) return false;
    const char* bytes = static_cast<const char*>(data);
    in_place_[in_place_count_++] = {used_, bytes, size};
    in_place_bytes_ += size;
    at_line_start_ = bytes[size - 1] == '\n';
    // Each write to the file about a buffer's size, as without runs in place.
    if (used_ + in_place_bytes_ >= capacity_) return send_with_runs_in_place(true);
    return true;
}

bool output_stream::send_in_place()
{
    if (failed_) forget_runs_in_place();
    if (in_place_count_ == 0) return !failed_;
    return send_with_runs_in_place(true);
}

bool output_stream::end_of_call()
{
    if (immediate_) return flush();
    return !failed_;
}

namespace {

constexpr unsigned char bell = 0x07;
constexpr unsigned char backspace = 0x08;
constexpr unsigned char tab = 0x09;
constexpr unsigned char line_feed = 0x0A;
constexpr unsigned char carriage_return = 0x0D;

// The control codes that the DOS console obeyed and the kit's own texts
// use: the beep, the spinner's backspace, the return to the line's start.
constexpr bool acts_in_own_text(unsigned char byte)
{
    return byte == bell || byte == backspace || byte == tab || byte == line_feed || byte == carriage_return;
}

}  // namespace

bool output_stream::write_as(const char* at, std::size_t size, kind what)
{
    flush_tied();
    const char* end = at + size;
    if (!text_ && !shown_) return emit(at, size);
    const char* line_end = text_ ? "\r\n" : "\n";
    const std::size_t line_end_size = text_ ? 2 : 1;
    while (at < end) {
        // Copy the plain run up to the next byte that needs translating.
        const char* run = at;
        if (shown_) {
            while (at < end && shown_->as_is[static_cast<unsigned char>(*at)]) ++at;
        } else {
            at = static_cast<const char*>(std::memchr(at, '\n', end - at));
            if (!at) at = end;
        }
        emit(run, at - run);
        if (at == end) break;
        const auto byte = static_cast<unsigned char>(*at++);
        // Away from a terminal the only translation is the line end.
        if (!shown_ || (byte == line_feed && what != kind::data)) {
            emit(line_end, line_end_size);
        } else if (what == kind::comment && byte == carriage_return && at < end && *at == '\n') {
            ++at;
            emit(line_end, line_end_size);
        } else if (what == kind::own_text && acts_in_own_text(byte)) {
            emit(at - 1, 1);
        } else {
            const std::string& shown = shown_->shown[byte];
            emit(shown.data(), shown.size());
        }
    }
    return !failed_;
}

bool output_stream::write(const void* data, std::size_t size)
{
    write_as(static_cast<const char*>(data), size, kind::own_text);
    return end_of_call();
}

bool output_stream::write_data(const void* data, std::size_t size)
{
    write_as(static_cast<const char*>(data), size, kind::data);
    return end_of_call();
}

bool output_stream::write_comment(const void* data, std::size_t size)
{
    write_as(static_cast<const char*>(data), size, kind::comment);
    return end_of_call();
}

bool output_stream::write_screen_code(std::string_view code)
{
    flush_tied();
    emit(code.data(), code.size());
    return end_of_call();
}

bool output_stream::put(unsigned char byte)
{
    if (!text_ && !shown_ && !immediate_ && !tied_ && buffer_ && used_ < capacity_ && !failed_) {
        buffer_[used_++] = static_cast<char>(byte);
        return true;
    }
    return write(&byte, 1);
}

namespace {

// What one conversion of a printf format gives, `format` being that
// conversion alone ("%-12s", "%.*s", "%lld") and `stars` the values of its
// '*' fields; false for a conversion the kit's formats never use.
template <typename value_type>
bool convert(std::string& out, const std::string& format, const int* stars, int star_count, value_type value)
{
    auto format_into = [&](char* into, std::size_t room) {
        if (star_count == 0) return std::snprintf(into, room, format.c_str(), value);
        if (star_count == 1) return std::snprintf(into, room, format.c_str(), stars[0], value);
        return std::snprintf(into, room, format.c_str(), stars[0], stars[1], value);
    };
    int length = format_into(nullptr, 0);
    if (length < 0) return false;
    out.resize(static_cast<std::size_t>(length) + 1);
    format_into(out.data(), out.size());
    out.resize(static_cast<std::size_t>(length));
    return true;
}

}  // namespace

// The format is written as the kit's own text and each conversion's result
// as data, so a name or a description with a carriage return in it cannot
// move the cursor over the message around it.
bool output_stream::print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string converted;
    bool understood = true;
    const char* at = format;
    while (*at && understood) {
        const char* percent = std::strchr(at, '%');
        if (!percent) percent = at + std::strlen(at);
        write_as(at, static_cast<std::size_t>(percent - at), kind::own_text);
        if (!*percent) break;
        if (percent[1] == '%') {
            write_as("%", 1, kind::own_text);
            at = percent + 2;
            continue;
        }
        // Flags, width, precision and length, then the conversion.
        const char* p = percent + 1;
        int stars[2];
        int star_count = 0;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        // The width, then the precision: digits, or '*' for an int argument.
        for (int part = 0; part < 2; ++part) {
            if (part == 1) {
                if (*p != '.') break;
                ++p;
            }
            if (*p == '*') {
                stars[star_count++] = va_arg(args, int);
                ++p;
            }
            while (*p >= '0' && *p <= '9') ++p;
        }
        std::string length;
        while (*p && std::strchr("hljztL", *p)) length += *p++;
        const char conversion = *p;
        if (!conversion) break;
        at = p + 1;
        const std::string directive(percent, at);
        const bool is_signed = conversion == 'd' || conversion == 'i';
        if (conversion == 's' && length.empty()) {
            understood = convert(converted, directive, stars, star_count, va_arg(args, const char*));
        } else if (conversion == 'c' && length.empty()) {
            understood = convert(converted, directive, stars, star_count, va_arg(args, int));
        } else if (std::strchr("diuoxX", conversion)) {
            if (length.empty() || length == "h" || length == "hh")
                understood = is_signed ? convert(converted, directive, stars, star_count, va_arg(args, int))
                                       : convert(converted, directive, stars, star_count, va_arg(args, unsigned));
            else if (length == "l")
                understood = is_signed ? convert(converted, directive, stars, star_count, va_arg(args, long))
                                       : convert(converted, directive, stars, star_count, va_arg(args, unsigned long));
            else if (length == "ll")
                understood = is_signed ? convert(converted, directive, stars, star_count, va_arg(args, long long))
                                       : convert(converted, directive, stars, star_count, va_arg(args, unsigned long long));
            else if (length == "z")
                understood = is_signed
                                 ? convert(converted, directive, stars, star_count, va_arg(args, std::make_signed_t<std::size_t>))
                                 : convert(converted, directive, stars, star_count, va_arg(args, std::size_t));
            else
                understood = false;
        } else {
            understood = false;
        }
        if (understood) write_as(converted.data(), converted.size(), kind::data);
    }
    va_end(args);
    bool good = end_of_call();
    return understood && good;
}

bool output_stream::flush()
{
    if (failed_) {
        forget_runs_in_place();
        return false;
    }
    if (in_place_count_ > 0) return send_with_runs_in_place(false);
    if (used_ > 0) {
        std::size_t size = used_;
        used_ = 0;
        if (!deliver(buffer_.get(), size)) failed_ = true;
    }
    return !failed_;
}

bool output_stream::flush_to_disk()
{
    if (!flush()) return false;
    if (!sink_ && !target_.flush_to_disk()) failed_ = true;
    return !failed_;
}

bool output_stream::close()
{
    bool good = flush();
    if (!sink_ && !target_.close()) good = false;
    sink_ = nullptr;
    buffer_.reset();
    used_ = 0;
    if (!good) failed_ = true;
    return good;
}

input_stream open_input(std::string_view dos_name, name_use use)
{
    return input_stream(file::open_read(dos_name, use));
}

}  // namespace platform

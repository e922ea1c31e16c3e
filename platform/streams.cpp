// Buffered streams and DOS text translation; no system call of their own,
// everything goes through `file`.
#include "platform.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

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
std::size_t bytes_to_page_boundary(file& target, std::size_t buffered)
{
    std::int64_t at = target.position();
    if (at < 0) return 0;
    auto past = static_cast<std::size_t>((at + static_cast<std::int64_t>(buffered)) % page_size);
    std::size_t to_boundary = past == 0 ? 0 : static_cast<std::size_t>(page_size) - past;
    return to_boundary <= output_stream::buffer_size - buffered ? to_boundary : 0;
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

input_stream::input_stream(file&& source) : source_(std::move(source)) {}

void input_stream::note_read(const char* data, std::size_t size)
{
    auto end = at_ + static_cast<std::int64_t>(size);
    if (digesting_ && at_ <= digest_.length() && end > digest_.length()) {
        auto known = static_cast<std::size_t>(digest_.length() - at_);
        digest_.add(data + known, size - known);
    }
    at_ = end;
}

input_stream::input_stream(std::string_view bytes) : data_(bytes.data()), end_(bytes.size()), in_memory_(true) {}

bool input_stream::refill()
{
    if (in_memory_ || failed_ || !source_.is_open()) return false;
    if (!buffer_) buffer_ = std::make_unique<char[]>(buffer_size);
    data_ = buffer_.get();
    next_ = end_ = 0;
    long got = source_.read(buffer_.get(), buffer_size);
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

bool input_stream::seek(std::int64_t offset)
{
    if (offset < 0) return false;
    if (in_memory_) {
        if (static_cast<std::uint64_t>(offset) > end_) return false;
        next_ = static_cast<std::size_t>(offset);
        return true;
    }
    if (!source_.seek(offset)) return false;
    at_ = offset;
    next_ = end_ = 0;
    failed_ = false;
    return true;
}

bool input_stream::close()
{
    if (in_memory_) {
        in_memory_ = false;
        data_ = nullptr;
        next_ = end_ = 0;
        return true;
    }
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

output_stream::output_stream(file&& target, mode how)
    : target_(std::move(target)), text_(how == mode::text)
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

bool output_stream::open(file&& target, mode how)
{
    if (is_open()) return false;
    target_ = std::move(target);
    text_ = how == mode::text;
    used_ = 0;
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

void output_stream::set_console(bool immediate, const terminal_charset* shown)
{
    immediate_ = immediate;
    shown_ = shown;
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
    if (!buffer_) buffer_ = std::make_unique<char[]>(buffer_size);
    while (size > 0) {
        if (used_ == buffer_size) {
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
        if (used_ > 0 && size >= buffer_size) {
            std::size_t top_up = bytes_to_page_boundary(target_, used_);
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
        if (used_ == 0 && size >= buffer_size) {
            std::size_t direct = size - unaligned_tail(target_, size);
            if (!deliver(data, direct)) {
                failed_ = true;
                return false;
            }
            data += direct;
            size -= direct;
            continue;
        }
        std::size_t take = std::min(size, buffer_size - used_);
        std::memcpy(buffer_.get() + used_, data, take);
        used_ += take;
        data += take;
        size -= take;
    }
    return true;
}

bool output_stream::end_of_call()
{
    if (immediate_) return flush();
    return !failed_;
}

bool output_stream::write(const void* data, std::size_t size)
{
    const char* at = static_cast<const char*>(data);
    const char* end = at + size;
    if (!text_ && !shown_) {
        emit(at, size);
        return end_of_call();
    }
    while (at < end) {
        // Copy the plain run up to the next byte that needs translating.
        const char* run = at;
        if (shown_) {
            while (at < end && *at != '\n' && shown_->as_is[static_cast<unsigned char>(*at)]) ++at;
        } else {
            at = static_cast<const char*>(std::memchr(at, '\n', end - at));
            if (!at) at = end;
        }
        emit(run, at - run);
        if (at == end) break;
        if (*at == '\n') {
            emit(text_ ? "\r\n" : "\n", text_ ? 2 : 1);
        } else {
            const std::string& shown = shown_->shown[static_cast<unsigned char>(*at)];
            emit(shown.data(), shown.size());
        }
        ++at;
    }
    return end_of_call();
}

bool output_stream::write_screen_code(std::string_view code)
{
    emit(code.data(), code.size());
    return end_of_call();
}

bool output_stream::put(unsigned char byte)
{
    if (!text_ && !shown_ && !immediate_ && buffer_ && used_ < buffer_size && !failed_) {
        buffer_[used_++] = static_cast<char>(byte);
        return true;
    }
    return write(&byte, 1);
}

bool output_stream::print(const char* format, ...)
{
    char small[512];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < sizeof small) return write(small, length);
    std::vector<char> large(static_cast<std::size_t>(length) + 1);
    va_start(args, format);
    std::vsnprintf(large.data(), large.size(), format, args);
    va_end(args);
    return write(large.data(), length);
}

bool output_stream::flush()
{
    if (failed_) return false;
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
    if (!good) failed_ = true;
    return good;
}

input_stream open_input(std::string_view dos_name, name_use use)
{
    return input_stream(file::open_read(dos_name, use));
}

output_stream create_output(std::string_view dos_name, output_stream::mode how)
{
    return output_stream(file::create_or_empty(dos_name), how);
}

}  // namespace platform

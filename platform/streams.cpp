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

}  // namespace

input_stream::input_stream(file&& source) : source_(std::move(source)) {}

input_stream::input_stream(std::string_view bytes) : data_(bytes.data()), end_(bytes.size()), in_memory_(true) {}

bool input_stream::refill()
{
    if (in_memory_ || failed_ || !source_.is_open()) return false;
    if (tied_) tied_->flush();
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size);
    data_ = buffer_.get();
    next_ = end_ = 0;
    long got = source_.read(buffer_.get(), buffer_size);
    if (got < 0) {
        failed_ = true;
        return false;
    }
    end_ = static_cast<std::size_t>(got);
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
                if (tied_) tied_->flush();
                long got = source_.read(out + done, size - done);
                if (got < 0) failed_ = true;
                if (got <= 0) break;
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
    // Memory takes the bytes as they come: a buffer would only copy them twice.
    if (sink_) {
        if (!deliver(data, size)) failed_ = true;
        return !failed_;
    }
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size);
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
    flush_tied();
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
    flush_tied();
    emit(code.data(), code.size());
    return end_of_call();
}

bool output_stream::put(unsigned char byte)
{
    if (!text_ && !shown_ && !immediate_ && !tied_ && buffer_ && used_ < buffer_size && !failed_) {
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

input_stream open_input(std::string_view dos_name)
{
    return input_stream(file::open_read(dos_name));
}

output_stream create_output(std::string_view dos_name, output_stream::mode how)
{
    return output_stream(file::create_or_empty(dos_name), how);
}

}  // namespace platform

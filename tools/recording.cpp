#include "recording.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "audio/stream_engine.h"

namespace ks {

namespace {

// What libsndfile's failure to open a file means, in the tool's words.
const char* open_failure(int code) {
    switch (code) {
        case SF_ERR_MALFORMED_FILE:
            return "damaged, or not a recording";
        case SF_ERR_UNSUPPORTED_ENCODING:
            return "a recording in an encoding the tool cannot decode";
        case SF_ERR_SYSTEM:
            return "cannot be read";
        default:
            return "not a recording in a format the tool reads";
    }
}

// The frames that a WAV's data chunk says it holds, taken from libsndfile's account of the
// header (which also names the size it found when the file is shorter); 0 when the header gives
// none, or one of the sizes that a writer of a stream of unknown length puts there.
long long wav_header_frames(SNDFILE* file, const SF_INFO& info) {
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) return 0;
    char log[8192] = "";
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    const char* data = std::strstr(log, "\ndata : ");
    const char* align = std::strstr(log, "Block Align");
    if (data == nullptr || align == nullptr || (align = std::strchr(align, ':')) == nullptr)
        return 0;
    const unsigned long long bytes = std::strtoull(data + 8, nullptr, 10);
    const unsigned long long frame = std::strtoull(align + 1, nullptr, 10);
    constexpr unsigned long long unknown_length = 0x7FFFF000;  // and anything beyond it
    if (bytes == 0 || bytes >= unknown_length || frame == 0) return 0;
    return static_cast<long long>(bytes / frame);
}

// A file in memory as libsndfile reads a file.
template <class M>
struct MemoryIo {
    static M& of(void* self) { return *static_cast<M*>(self); }
    static sf_count_t length(void* self) { return static_cast<sf_count_t>(of(self).bytes.size()); }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        M& m = of(self);
        const sf_count_t size = static_cast<sf_count_t>(m.bytes.size());
        const sf_count_t base = whence == SEEK_CUR ? m.pos : whence == SEEK_END ? size : 0;
        // Offsets come from the file's own fields; keep the sum from overflowing.
        if (offset > 0 && base > INT64_MAX - offset) return -1;
        if (base + offset < 0) return -1;
        m.pos = base + offset;
        return m.pos;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* self) {
        M& m = of(self);
        const sf_count_t size = static_cast<sf_count_t>(m.bytes.size());
        const sf_count_t n = m.pos >= size ? 0 : std::clamp<sf_count_t>(size - m.pos, 0, count);
        if (n > 0) std::memcpy(ptr, m.bytes.data() + m.pos, static_cast<size_t>(n));
        m.pos += n;
        return n;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* self) { return of(self).pos; }
};

}  // namespace

RecordingSource::~RecordingSource() {
    close();
}

void RecordingSource::close() {
    if (resampler_ != nullptr) soxr_delete(resampler_);
    resampler_ = nullptr;
    if (restore_flags_fd_ >= 0) ::fcntl(restore_flags_fd_, F_SETFL, restore_flags_);
    restore_flags_fd_ = -1;
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    if (own_raw_fd_ && raw_fd_ >= 0) ::close(raw_fd_);
    raw_fd_ = -1;
    own_raw_fd_ = false;
}

bool RecordingSource::open(const std::string& path, const InputFormat& format, std::string* error) {
    if (path == "-") return open_descriptor(STDIN_FILENO, false, "standard input", format, error);
    auto failed = [&](const std::string& why) {
        if (error != nullptr) *error = "cannot read " + path + ": " + why;
        return false;
    };
    close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return failed("no such file");
        return failed(std::generic_category().message(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return failed("it is a folder");
    }
    return open_descriptor(fd, true, path, format, error);
}

bool RecordingSource::open(int fd, const std::string& name, const InputFormat& format,
                           std::string* error) {
    return open_descriptor(fd, false, name, format, error);
}

bool RecordingSource::open_descriptor(int fd, bool own, const std::string& name,
                                      const InputFormat& format, std::string* error) {
    close();
    info_ = SF_INFO{};
    if (format.raw) {
        // Raw samples are read here, from wherever the descriptor stands and for as long as it
        // gives: a device such as a receiver's has no length, and libsndfile would take its
        // size (0) for the length of the recording.
        raw_fd_ = fd;
        own_raw_fd_ = own;
        info_.samplerate = format.rate;
        info_.channels = 1;
        // The length of a regular file from where it is read, for the progress display.
        struct stat st {};
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && st.st_size > at)
            info_.frames = (st.st_size - at) / 2;
        return start(name, error);
    }
    // libsndfile takes a descriptor with nothing to read yet for the end of the input, and
    // retries only interrupted reads: the descriptor waits for its data while it is read.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        restore_flags_fd_ = fd, restore_flags_ = flags;
    // Standard input stays open for whoever comes after; a file of our own is closed with it.
    file_ = sf_open_fd(fd, SFM_READ, &info_, own ? SF_TRUE : SF_FALSE);
    if (file_ == nullptr) {
        if (own) ::close(fd);
        const std::string why = open_failure(sf_error(nullptr));
        close();
        if (error != nullptr) *error = "cannot read " + name + ": " + why;
        return false;
    }
    return start(name, error);
}

bool RecordingSource::open(std::span<const uint8_t> bytes, const std::string& name,
                           std::string* error) {
    using io = MemoryIo<MemoryFile>;
    close();
    memory_ = MemoryFile{bytes, 0};
    static SF_VIRTUAL_IO vio{&io::length, &io::seek, &io::read, &io::write, &io::tell};
    info_ = SF_INFO{};
    file_ = sf_open_virtual(&vio, SFM_READ, &info_, &memory_);
    if (file_ == nullptr) {
        if (error != nullptr)
            *error = "cannot read " + name + ": " + open_failure(sf_error(nullptr));
        return false;
    }
    return start(name, error);
}

// Checks the rate and channels and prepares the pieces. The header's frame count is never
// used to size anything: it may be unknown (a file written through a pipe) or absurd.
bool RecordingSource::start(const std::string& name, std::string* error) {
    auto failed = [&](const std::string& why) {
        if (error != nullptr) *error = "cannot read " + name + ": " + why;
        close();
        return false;
    };
    if (info_.samplerate < lowest_input_rate || info_.samplerate > highest_input_rate)
        return failed("its sample rate of " + std::to_string(info_.samplerate) + " Hz is outside " +
                      std::to_string(lowest_input_rate) + ".." +
                      std::to_string(highest_input_rate) + " Hz");
    const int ch = info_.channels;
    if (ch < 1) return failed("it has no channels");

    // About one block of the chain per piece: on a pipe, a piece is waited for as a whole, so
    // a small one keeps the delay of a live stream to a block.
    const double ratio = static_cast<double>(sample_rate) / info_.samplerate;
    const sf_count_t per_block = static_cast<sf_count_t>(std::ceil(block_size / ratio));
    chunk_frames_ = std::clamp<sf_count_t>(per_block, 1, std::max(1, 65536 / ch));
    chunk_.assign(static_cast<size_t>(chunk_frames_) * static_cast<size_t>(ch), 0.0);
    mono_.assign(static_cast<size_t>(chunk_frames_), 0.0);
    ready_.clear();
    ready_pos_ = mono_pos_ = mono_len_ = view_len_ = 0;
    input_ended_ = ended_ = false;
    replaced_ = 0;
    claimed_ = 0;
    name_ = name;
    error_.clear();
    frames_read_ = 0;
    header_frames_ = file_ != nullptr ? wav_header_frames(file_, info_) : 0;
    cut_after_s_ = cut_of_s_ = 0.0;
    dropped_bytes_ = 0;
    if (raw_fd_ >= 0) raw_bytes_.assign(2 * static_cast<size_t>(chunk_frames_), 0);
    if (info_.frames > 0 && info_.frames < (sf_count_t{1} << 40))
        claimed_ = static_cast<long long>(std::llround(static_cast<double>(info_.frames) * ratio));

    if (info_.samplerate != sample_rate) {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        resampler_ = soxr_create(info_.samplerate, sample_rate, 1, &err, &io, &q, nullptr);
        if (err != nullptr) return failed(std::string("cannot resample it: ") + err);
        // Room for everything one piece can give, with the resampler's own rounding.
        ready_.reserve(static_cast<size_t>(std::ceil(chunk_frames_ * ratio)) + 256);
    } else {
        ready_.reserve(static_cast<size_t>(chunk_frames_));
    }
    return true;
}

// Up to want bytes of raw input, fewer only at its end or after a read error (in error_).
size_t RecordingSource::read_raw(uint8_t* to, size_t want) {
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(raw_fd_, to + got, want - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{raw_fd_, POLLIN, 0};
            ::poll(&p, 1, -1);
        } else if (errno != EINTR) {
            error_ = "cannot read " + name_ + ": " + std::generic_category().message(errno);
            break;
        }
    }
    return got;
}

// At the end of the input: whether it ended before its header said.
void RecordingSource::note_end() {
    if (header_frames_ > 0 && frames_read_ < header_frames_ && error_.empty()) {
        cut_after_s_ = static_cast<double>(frames_read_) / info_.samplerate;
        cut_of_s_ = static_cast<double>(header_frames_) / info_.samplerate;
    }
}

// Reads the next piece into mono_, or notes the end of the input.
void RecordingSource::read_piece() {
    const int ch = info_.channels;
    mono_pos_ = mono_len_ = 0;
    if (raw_fd_ >= 0) {
        const size_t bytes = read_raw(raw_bytes_.data(), raw_bytes_.size());
        const size_t frames = bytes / 2;
        if (error_.empty()) dropped_bytes_ = static_cast<int>(bytes % 2);
        // Signed 16-bit little-endian: the same values libsndfile gives, times 32768.
        for (size_t i = 0; i < frames; ++i)
            mono_[i] = static_cast<int16_t>(static_cast<uint16_t>(
                raw_bytes_[2 * i] | (static_cast<unsigned>(raw_bytes_[2 * i + 1]) << 8)));
        mono_len_ = frames;
        frames_read_ += static_cast<long long>(frames);
        if (bytes < raw_bytes_.size()) input_ended_ = true;
        return;
    }
    errno = 0;
    const sf_count_t got = sf_readf_double(file_, chunk_.data(), chunk_frames_);
    const int read_errno = errno;
    if (got < chunk_frames_ && sf_error(file_) == SF_ERR_SYSTEM) {
        error_ = "cannot read " + name_ + ": " +
                 (read_errno != 0 ? std::generic_category().message(read_errno)
                                  : std::string("a read error"));
        input_ended_ = true;
    }
    if (got <= 0) {
        input_ended_ = true;
        note_end();
        return;
    }
    frames_read_ += got;
    const size_t frames = static_cast<size_t>(got);
    size_t bad = 0;
    if (ch == 1) {
        // The common case in one branch-free pass; the same arithmetic as below with one channel.
        for (size_t i = 0; i < frames; ++i) {
            const double v = chunk_[i];
            const bool finite = std::isfinite(v);
            const double m = (0.0 + (finite ? v : 0.0)) * 32768.0;
            const bool mfinite = std::isfinite(m);
            bad += !finite;
            bad += finite && !mfinite;
            mono_[i] = mfinite ? m : 0.0;
        }
    } else {
        for (size_t i = 0; i < frames; ++i) {
            double s = 0.0;
            for (int c = 0; c < ch; ++c) {
                double v = chunk_[i * static_cast<size_t>(ch) + static_cast<size_t>(c)];
                // A NaN or infinity would stay in the filters' state for good: silence instead.
                if (!std::isfinite(v)) v = 0.0, ++bad;
                s += v;
            }
            // Normalised doubles times 32768 give 16-bit samples back exactly.
            double m = s / ch * 32768.0;
            if (!std::isfinite(m)) m = 0.0, ++bad;
            mono_[i] = m;
        }
    }
    replaced_ += bad;
    mono_len_ = static_cast<size_t>(got);
}

// Makes the next samples ready to hand out; false at the end.
bool RecordingSource::refill() {
    ready_.clear();
    ready_pos_ = 0;
    view_len_ = 0;
    while (!ended_) {
        if (mono_pos_ == mono_len_ && !input_ended_) read_piece();
        if (resampler_ == nullptr) {
            if (mono_pos_ == mono_len_) break;
            // Handed out from where it was read: one copy fewer per sample.
            view_ = mono_.data() + mono_pos_;
            view_len_ = mono_len_ - mono_pos_;
            mono_pos_ = mono_len_;
            return true;
        }
        // The resampler takes the pieces one by one and, once the input has ended (a null
        // input), gives out what it still holds; its output does not depend on how the input
        // was cut.
        const bool flush = mono_pos_ == mono_len_;
        size_t in_done = 0, out_done = 0;
        ready_.resize(ready_.capacity());
        soxr_process(resampler_, flush ? nullptr : mono_.data() + mono_pos_, mono_len_ - mono_pos_,
                     &in_done, ready_.data(), ready_.size(), &out_done);
        mono_pos_ += in_done;
        ready_.resize(out_done);
        if (out_done > 0) {
            // Samples near the largest double can overflow in the resampler's filter.
            for (double& x : ready_)
                if (!std::isfinite(x)) x = 0.0, ++replaced_;
            view_ = ready_.data();
            view_len_ = ready_.size();
            return true;
        }
        if (flush) break;
    }
    ended_ = true;
    return false;
}

size_t RecordingSource::read(double* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        if (ready_pos_ >= view_len_ && !refill()) break;
        const size_t take = std::min(n - got, view_len_ - ready_pos_);
        std::copy_n(view_ + ready_pos_, take, out + got);
        ready_pos_ += take;
        got += take;
    }
    return got;
}

bool read_recording(std::span<const uint8_t> bytes, const std::string& name, Recording& out,
                    std::string* error) {
    RecordingSource source;
    if (!source.open(bytes, name, error)) return false;
    out = Recording{};
    double piece[block_size];
    for (size_t n; (n = source.read(piece, block_size)) > 0;)
        out.samples.insert(out.samples.end(), piece, piece + n);
    out.replaced = source.replaced();
    return true;
}

QuietStderr::QuietStderr() {
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ >= 0) {
        const int mine = ::fcntl(saved_, F_DUPFD_CLOEXEC, 0);
        messages_ = mine >= 0 ? ::fdopen(mine, "w") : nullptr;
        if (messages_ == nullptr && mine >= 0) ::close(mine);
        if (messages_ != nullptr) std::setvbuf(messages_, nullptr, _IONBF, 0);
        ::dup2(null, STDERR_FILENO);
    }
    ::close(null);
}

QuietStderr::~QuietStderr() {
    if (messages_ != nullptr) std::fclose(messages_);
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}

}  // namespace ks

#include "recording.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "audio/waveiounit.h"

namespace ks {

namespace {

// What libsndfile's failure to open a file means, in the tool's words.
const char* openfailure(int code) {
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

// A file in memory as libsndfile reads a file.
struct tmemoryfile {
    std::span<const uint8_t> bytes;
    sf_count_t pos = 0;

    static tmemoryfile& of(void* self) { return *static_cast<tmemoryfile*>(self); }
    static sf_count_t length(void* self) { return static_cast<sf_count_t>(of(self).bytes.size()); }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        tmemoryfile& m = of(self);
        const sf_count_t size = static_cast<sf_count_t>(m.bytes.size());
        const sf_count_t base = whence == SEEK_CUR ? m.pos : whence == SEEK_END ? size : 0;
        // Offsets come from the file's own fields; keep the sum from overflowing.
        if (offset > 0 && base > INT64_MAX - offset) return -1;
        if (base + offset < 0) return -1;
        m.pos = base + offset;
        return m.pos;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* self) {
        tmemoryfile& m = of(self);
        const sf_count_t size = static_cast<sf_count_t>(m.bytes.size());
        const sf_count_t n = m.pos >= size ? 0 : std::clamp<sf_count_t>(size - m.pos, 0, count);
        if (n > 0) std::memcpy(ptr, m.bytes.data() + m.pos, static_cast<size_t>(n));
        m.pos += n;
        return n;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* self) { return of(self).pos; }
};

// Reads an open file to its end, mixes it to mono and resamples it to the chain's rate. The
// header's frame count is never used: it may be unknown (a file written through a pipe) or
// absurd, so the samples are read in pieces until the decoder has no more.
bool readopened(SNDFILE* f, const SF_INFO& info, const std::string& name, trecording& out,
                std::string* error) {
    auto failed = [&](const std::string& why) {
        if (error != nullptr) *error = "cannot read " + name + ": " + why;
        return false;
    };
    if (info.samplerate < lowestinputrate || info.samplerate > highestinputrate)
        return failed("its sample rate of " + std::to_string(info.samplerate) + " Hz is outside " +
                      std::to_string(lowestinputrate) + ".." + std::to_string(highestinputrate) +
                      " Hz");
    const int ch = info.channels;
    if (ch < 1) return failed("it has no channels");

    out = trecording{};
    const sf_count_t chunkframes = std::max(1, 16384 / ch);
    std::vector<double> chunk(static_cast<size_t>(chunkframes) * static_cast<size_t>(ch));
    std::vector<double> mono;
    for (;;) {
        const sf_count_t got = sf_readf_double(f, chunk.data(), chunkframes);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            double s = 0.0;
            for (int c = 0; c < ch; ++c) {
                double v = chunk[static_cast<size_t>(i * ch + c)];
                // A NaN or infinity would stay in the filters' state for good: silence instead.
                if (!std::isfinite(v)) v = 0.0, ++out.replaced;
                s += v;
            }
            // Normalised doubles times 32768 give 16-bit samples back exactly.
            double m = s / ch * 32768.0;
            if (!std::isfinite(m)) m = 0.0, ++out.replaced;
            mono.push_back(m);
        }
    }
    if (info.samplerate == samplerate || mono.empty()) {
        out.samples = std::move(mono);
        return true;
    }

    const double ratio = static_cast<double>(samplerate) / info.samplerate;
    std::vector<double> resampled(static_cast<size_t>(std::ceil(mono.size() * ratio)) + 16);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_error_t err =
        soxr_oneshot(info.samplerate, samplerate, 1, mono.data(), mono.size(), nullptr,
                     resampled.data(), resampled.size(), &done, &io, &q, nullptr);
    if (err != nullptr) return failed(std::string("cannot resample it: ") + err);
    resampled.resize(done);
    // Samples near the largest double can overflow in the resampler's filter.
    for (double& x : resampled)
        if (!std::isfinite(x)) x = 0.0, ++out.replaced;
    out.samples = std::move(resampled);
    return true;
}

}  // namespace

bool readrecording(const std::string& path, trecording& out, std::string* error) {
    auto failed = [&](const std::string& why) {
        if (error != nullptr) *error = "cannot read " + path + ": " + why;
        return false;
    };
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
    SF_INFO info{};
    SNDFILE* f = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (f == nullptr) return failed(openfailure(sf_error(nullptr)));
    const bool ok = readopened(f, info, path, out, error);
    sf_close(f);
    return ok;
}

bool readrecording(std::span<const uint8_t> bytes, const std::string& name, trecording& out,
                   std::string* error) {
    tmemoryfile file{bytes};
    SF_VIRTUAL_IO io{&tmemoryfile::length, &tmemoryfile::seek, &tmemoryfile::read,
                     &tmemoryfile::write, &tmemoryfile::tell};
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (f == nullptr) {
        if (error != nullptr)
            *error = "cannot read " + name + ": " + openfailure(sf_error(nullptr));
        return false;
    }
    const bool ok = readopened(f, info, name, out, error);
    sf_close(f);
    return ok;
}

quietstderr::quietstderr() {
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ >= 0) ::dup2(null, STDERR_FILENO);
    ::close(null);
}

quietstderr::~quietstderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}

}  // namespace ks

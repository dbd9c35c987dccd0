// The offline tool's reader of pipes and descriptors on arbitrary bytes, handed over through a
// pipe in pieces of random sizes, with the reading end blocking or not: raw samples (at 11025
// Hz and at other rates) and files of any format. Besides crashes and sanitizer findings it
// checks that a refusal or a read error is one line, that every sample is a finite number, and
// that raw samples at 11025 Hz come out exactly as they went in, however the pipe cut them.
//
// The first byte chooses: bit 0 raw, bit 1 a non-blocking reading end, bits 2..3 the raw
// rate; the second seeds the sizes of the pieces; the rest is the input.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio/stream_engine.h"
#include "recording.h"

using namespace ks;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool one_line(const std::string& s) {
    return !s.empty() && s.find('\n') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool no_sigpipe = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    check(no_sigpipe);
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    uint32_t seed = data[1] * 2654435761u + 1;
    data += 2;
    size -= 2;
    // libsndfile 1.2.0 reads one byte before its header buffer when it takes a pipe for MPEG
    // audio (an MPEG frame sync or an ID3 tag at the start): its fault, not ours, and found at
    // once. Such input is left to fuzz-recording, which reads it from memory.
    const bool mpeg = size >= 3 && ((data[0] == 0xFF && (data[1] & 0xE0) == 0xE0) ||
                                    (data[0] == 'I' && data[1] == 'D' && data[2] == '3'));
    if ((mode & 1) == 0 && mpeg) return 0;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return 0;
    if ((mode & 2) != 0) ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    std::thread writer([&, seed]() mutable {
        for (size_t done = 0; done < size;) {
            seed = seed * 1664525u + 1013904223u;
            const size_t piece = std::min<size_t>(size - done, 1 + (seed >> 16) % 3000);
            const ssize_t n = ::write(ends[1], data + done, piece);
            if (n <= 0) break;  // the reader gave up
            done += static_cast<size_t>(n);
            if ((seed & 0x300) == 0) std::this_thread::yield();
        }
        ::close(ends[1]);
    });

    InputFormat format;
    format.raw = (mode & 1) != 0;
    static constexpr int rates[] = {11025, 8000, 48000, 1000};
    format.rate = rates[(mode >> 2) & 3];
    RecordingSource source;
    std::string error;
    std::vector<double> samples;
    if (source.open(ends[0], "input", format, &error)) {
        double piece[block_size];
        for (size_t n; (n = source.read(piece, block_size)) > 0;)
            samples.insert(samples.end(), piece, piece + n);
        if (!source.error().empty()) check(one_line(source.error()));
    } else {
        check(one_line(error));
    }
    ::close(ends[0]);
    writer.join();

    for (const double x : samples) check(std::isfinite(x));
    if (format.raw && format.rate == sample_rate && source.error().empty()) {
        check(samples.size() == size / 2);
        check(source.dropped_bytes() == static_cast<int>(size % 2));
        for (size_t i = 0; i < samples.size(); ++i)
            check(samples[i] == static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
    }
    return 0;
}

// The offline tool's input: a recording read through libsndfile piece by piece, mixed to mono
// and resampled to the chain's rate as it goes, so that a recording of any length, or an
// endless stream on standard input, takes the same small memory. klangsieb-file and its fuzz
// target both read through this.
#pragma once

#include <sndfile.h>
#include <soxr.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ks {

// Input rates outside this range are refused: a header that claims a rate of a few hertz would
// otherwise turn a small file into an enormous output.
constexpr int lowest_input_rate = 1000;     // Hz
constexpr int highest_input_rate = 768000;  // Hz

// How to take the input's bytes.
struct InputFormat {
    bool raw = false;  // headerless signed 16-bit little-endian mono instead of a file format
    int rate = 11025;  // of raw input, Hz
};

// A recording as the chain takes it, read piece by piece.
class RecordingSource {
  public:
    RecordingSource() = default;
    ~RecordingSource();
    RecordingSource(const RecordingSource&) = delete;
    RecordingSource& operator=(const RecordingSource&) = delete;

    // Opens the recording at path, or standard input for "-". False and a one-line reason
    // that names the input on failure.
    bool open(const std::string& path, const InputFormat& format, std::string* error);
    // The same for an open descriptor (a pipe, a device, a file at any position), which stays
    // open and must outlive the source; name stands for it in messages.
    bool open(int fd, const std::string& name, const InputFormat& format, std::string* error);
    // The same for a file held in memory, which must outlive the source; name stands for it.
    bool open(std::span<const uint8_t> bytes, const std::string& name, std::string* error);

    // Up to n samples: mono, 11025 Hz, in 16-bit units (full scale 32768). Fewer than n only
    // at the end of the recording, which is read to its real end whatever its header claims,
    // or after a read error. A descriptor that has nothing yet (non-blocking) is waited on.
    size_t read(double* out, size_t n);

    // The one-line reason when reading failed before the end; "" otherwise.
    const std::string& error() const { return error_; }
    // Set once the end is reached: when the input ended before the length its header gives,
    // that length and what there was, in seconds; both 0 otherwise.
    double cut_short_after() const { return cut_after_s_; }
    double cut_short_of() const { return cut_of_s_; }
    // Bytes of raw input after its last whole sample, left out.
    int dropped_bytes() const { return dropped_bytes_; }

    // Samples that were no finite number so far, read as silence.
    long long replaced() const { return replaced_; }
    // The length at 11025 Hz that the header claims, for a progress display and nothing else;
    // 0 when it is unknown.
    long long claimed_length() const { return claimed_; }

  private:
    bool open_descriptor(int fd, bool own, const std::string& name, const InputFormat& format,
                         std::string* error);
    bool start(const std::string& name, std::string* error);
    void read_piece();
    size_t read_raw(uint8_t* to, size_t want);
    void note_end();
    bool refill();
    void close();

    struct MemoryFile {
        std::span<const uint8_t> bytes;
        sf_count_t pos = 0;
    } memory_;
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    std::string name_;
    int raw_fd_ = -1;  // raw input, read here rather than by libsndfile
    bool own_raw_fd_ = false;
    int restore_flags_fd_ = -1;  // a descriptor made blocking here, given its flags back
    int restore_flags_ = 0;
    std::vector<uint8_t> raw_bytes_;
    long long frames_read_ = 0;    // at the input's rate
    long long header_frames_ = 0;  // what a WAV header gives, 0 when unknown
    soxr_t resampler_ = nullptr;
    sf_count_t chunk_frames_ = 0;
    std::vector<double> chunk_;  // interleaved frames as read
    std::vector<double> mono_;   // at the input's rate
    size_t mono_pos_ = 0, mono_len_ = 0;
    std::vector<double> ready_;  // at 11025 Hz, not yet handed out
    size_t ready_pos_ = 0;
    const double* view_ = nullptr;  // what read() hands out: in mono_ or in ready_
    size_t view_len_ = 0;
    bool input_ended_ = false;
    bool ended_ = false;
    long long replaced_ = 0;
    long long claimed_ = 0;
    std::string error_;
    double cut_after_s_ = 0.0, cut_of_s_ = 0.0;
    int dropped_bytes_ = 0;
};

// A whole recording in memory, as the fuzz target checks it.
struct Recording {
    std::vector<double> samples;
    long long replaced = 0;
};
bool read_recording(std::span<const uint8_t> bytes, const std::string& name, Recording& out,
                    std::string* error);

// Keeps what libraries print on standard error themselves (a decoder's notes on a damaged
// stream) off the terminal while it lives; the tool says what went wrong in its own words,
// on the stream that messages() returns, which still reaches the terminal.
class QuietStderr {
  public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

    // Where the tool's own lines go: the original standard error.
    FILE* messages() const { return messages_ != nullptr ? messages_ : stderr; }

  private:
    int saved_ = -1;
    FILE* messages_ = nullptr;
};

}  // namespace ks

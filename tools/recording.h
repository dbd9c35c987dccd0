// The offline tool's input: a recording read through libsndfile, mixed to mono and resampled
// to the chain's rate. klangsieb-file and its fuzz target both read through this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ks {

// Input rates outside this range are refused: a header that claims a rate of a few hertz would
// otherwise turn a small file into an enormous output.
constexpr int lowestinputrate = 1000;     // Hz
constexpr int highestinputrate = 768000;  // Hz

// A recording as the chain takes it.
struct trecording {
    std::vector<double> samples;  // mono, 11025 Hz, in 16-bit units (full scale 32768)
    long long replaced = 0;       // samples that were no finite number, read as silence
};

// Reads the recording at path. The file is read to its real end in pieces, whatever its header
// claims about its length. False and a one-line reason that names the file on failure.
bool readrecording(const std::string& path, trecording& out, std::string* error);

// The same for a file held in memory; name stands for it in the reason.
bool readrecording(std::span<const uint8_t> bytes, const std::string& name, trecording& out,
                   std::string* error);

// Keeps what libraries print on standard error themselves (a decoder's notes on a damaged
// stream) off the terminal while it lives; the tool says what went wrong in its own words.
class quietstderr {
  public:
    quietstderr();
    ~quietstderr();
    quietstderr(const quietstderr&) = delete;
    quietstderr& operator=(const quietstderr&) = delete;

  private:
    int saved_ = -1;
};

}  // namespace ks

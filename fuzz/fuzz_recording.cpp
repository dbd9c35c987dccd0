// The offline tool's input path on arbitrary bytes: libsndfile reading from memory, then the
// same mixing, replacement of samples that are no numbers and resampling as klangsieb-file
// does for a file. Besides crashes, sanitizer findings, and allocations that follow a header's
// claim, it checks that a refusal is one line and that every sample that would enter the chain
// is a finite number, which the output conversion takes as it is.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "audio/stream_engine.h"
#include "recording.h"

using namespace ks;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Recording rec;
    std::string error;
    if (!read_recording(std::span<const uint8_t>(data, size), "input", rec, &error)) {
        check(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    check(rec.replaced >= 0);
    int64_t sum = 0;
    for (const double x : rec.samples) {
        check(std::isfinite(x));
        sum += clip_round(x);
    }
    // Keeps the conversion from being optimised away.
    check(sum > INT64_MIN);
    return 0;
}

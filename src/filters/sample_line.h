// A straight line of samples for filters that read a run of old samples before each block.
#pragma once

#include <algorithm>

namespace ks {

// Appends the n samples x to a line holding at least `keep` older samples, of room
// keep + block_length: when the room after them is used up, the `keep` newest are moved back
// to the front first, so the old samples and the new ones always lie side by side. Returns
// where the new samples start; `fill` moves past them.
inline int append_to_line(double* line, int& fill, int keep, int block_length, const double* x,
                          int n) noexcept {
    if (fill + n > keep + block_length) {
        std::copy(line + fill - keep, line + fill, line);
        fill = keep;
    }
    const int start = fill;
    std::copy(x, x + n, line + start);
    fill += n;
    return start;
}

}  // namespace ks

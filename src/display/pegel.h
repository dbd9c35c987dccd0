// Level meter: input and processed levels for the S/N view, measured on every block.
#pragma once

#include <atomic>

namespace ks {

class tsettings;

class tlevelmeter {
  public:
    // Notification thread, inside the chain lock; block is the whole block buffer (2048).
    void levelupdate(const double* block, int viewmode, const tsettings& s) noexcept;

    std::atomic<double> inputlevel{0.0};
    std::atomic<double> processedlevel{0.0};
};

}  // namespace ks

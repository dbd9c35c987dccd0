// Presets and "config.dat".
#pragma once

namespace ks {

class tpresets {
  public:
};

}  // namespace ks

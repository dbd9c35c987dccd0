// The options that choose the filter settings, shared by klangsieb-file and klangsieb-live:
// --config PATH, --preset N|NAME, --set KEY=VALUE (readable keys or the options dialog's
// legacy names) and --shift HZ, and how they are applied to a core.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "settings/inifile.h"

namespace ks {

class klangcore;

// A wrong option or setting: one line for the user.
struct failure {
    std::string what;
};
[[noreturn]] void fail(const std::string& what);

// A whole number. One beyond what a long holds reads as the largest or smallest long, so that
// it is limited to a control's range like any other value beyond it.
bool parseint(const std::string& s, long& v);
// A number. One too large for a double reads as infinity and one too small as (nearly) zero,
// so that every size is limited the same way; "inf" and "nan" are no numbers of hertz.
bool parsedouble(const std::string& s, double& v);

struct tsettingargs {
    std::vector<std::pair<std::string, std::string>> sets;
    bool hasshift = false;
    double shift = 0.0;
    std::string shifttext;
    bool useconfig = false;  // --config or --preset given
    std::string config = configfilename;
    bool namedconfig = false;
    int preset = 0;
    std::string presetname;  // --preset NAME

    // Takes argv[i] (and its value, moving i on) when it is --set, --shift, --config or
    // --preset; false for any other argument. A wrong value fails.
    bool take(int argc, char** argv, int& i);
    // Anything given that changes the settings.
    bool any() const { return useconfig || !sets.empty() || hasshift; }
};

// Applies the memory and the options to a core: settings not ready, the memory recalled,
// the options set, ready again and one rebuild, as a memory button does. A value beyond a
// control's range is limited to it, as the dialog would; each such value adds a line to
// notes. configclass is what the file gives besides its memories (0 nothing, 0x20 its
// configuration controls such as the volume, as configload takes it).
void applysettings(klangcore& k, const tsettingargs& o, std::vector<std::string>& notes,
                   int configclass = 0);

// Prints every key: legacy name, range, default, the value after the memory and the options
// when any are given, what it does; then the footer line.
void listkeys(const tsettingargs& o, std::vector<std::string>& notes, const char* footer,
              int configclass = 0);

}  // namespace ks

// The options that choose the filter settings, shared by klangsieb-file and klangsieb-live:
// --config PATH, --preset N|NAME, --set KEY=VALUE (readable keys or the options dialog's
// legacy names) and --shift HZ, and how they are applied to a core.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/config_file.h"

namespace ks {

class ProgramCore;

// A wrong option or setting: one line for the user.
struct Failure {
    std::string what;
};
// Throws the Failure, made one line (see one_line).
[[noreturn]] void fail(const std::string& what);

// Text for one line on standard error: a line break or other control character that came with
// a user's text (an argument, a file name) is shown as an escape ("\n", "\x1b").
std::string one_line(std::string_view text);

// A whole number. One beyond what a long holds reads as the largest or smallest long, so that
// it is limited to a control's range like any other value beyond it.
bool parse_int(const std::string& s, long& v);
// A number. One too large for a double reads as infinity and one too small as (nearly) zero,
// so that every size is limited the same way; "inf" and "nan" are no numbers of hertz.
bool parse_double(const std::string& s, double& v);

struct SettingArguments {
    std::vector<std::pair<std::string, std::string>> sets;
    bool has_shift = false;
    double shift = 0.0;
    std::string shift_text;
    bool use_config = false;  // --config or --preset given
    std::string config = config_file_name;
    bool named_config = false;
    int preset = 0;
    std::string preset_name;  // --preset NAME

    // Takes argv[i] (and its value, moving i on) when it is --set, --shift, --config or
    // --preset; false for any other argument. A wrong value fails.
    bool take(int argc, char** argv, int& i);
    // Anything given that changes the settings.
    bool any() const { return use_config || !sets.empty() || has_shift; }
    // Whether a --set names this control, by its key or its legacy name.
    bool sets_control(int control) const;
};

// Applies the memory and the options to a core: settings not ready, the memory recalled,
// the options set, ready again and one rebuild, as a memory button does. A value beyond a
// control's range is limited to it, as the dialog would; each such value adds a line to
// notes. config_class is what the file gives besides its memories (0 nothing, 0x20 its
// configuration controls such as the volume, as load_config takes it); a tool that takes the
// volume from the file plays at 0 dB when there is no file to give it. --shift HZ turns the
// shifter on, unless a --set says otherwise.
void apply_settings(ProgramCore& k, const SettingArguments& o, std::vector<std::string>& notes,
                    int config_class = 0);

// Prints every key: legacy name, range, default, the value after the memory and the options
// when any are given, what it does; then the footer line.
void list_keys(const SettingArguments& o, std::vector<std::string>& notes, const char* footer,
               int config_class = 0);

}  // namespace ks

// The options that choose the filter settings (--set, --shift, --preset, --config) and --list
// on arbitrary arguments, split at NUL bytes. Besides crashes and sanitizer findings it checks
// that a refusal and every note is one line, that whatever is asked, every control ends within
// its range and the shift within -4000..4000 Hz, and that each key takes the value --list shows
// for it back without a note and without a change.
//
// --config always names one configuration file made at the start, with named memories, so
// that memories are found by number and by name.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "controller/program_core.h"
#include "setting_arguments.h"
#include "setting_keys.h"
#include "settings/config_file.h"

using namespace ks;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool is_one_line(const std::string& s) {
    return !s.empty() && s.find('\n') == std::string::npos;
}

// A configuration with memories named "dx", "Night", "night" and "hum 50", in a folder of
// its own.
std::string config_path() {
    static const std::string path = [] {
        char dir[] = "/tmp/fuzz-arguments-XXXXXX";
        check(::mkdtemp(dir) != nullptr);
        const std::string file = std::string(dir) + "/config.dat";
        auto k = std::make_unique<ProgramCore>();
        const char* names[] = {"dx", "Night", "night", "hum 50"};
        for (int slot = 1; slot <= 4; ++slot) {
            k->set_control(hum_mode, slot % 3);
            k->set_control_text(key_text, names[slot - 1]);  // the name a memory is stored with
            store_preset(*k, slot);
        }
        std::string error;
        check(save_config(*k, file, &error));
        return file;
    }();
    return path;
}

void check_ranges(const ProgramCore& k) {
    const SettingsModel& s = k.settings();
    for (int id = 0; id < SettingsModel::count; ++id) {
        const int v = s.value(id);
        switch (s.kind(id)) {
            case ComponentKind::trackbar:
                check(v >= s.minimum(id) && v <= s.maximum(id));
                break;
            case ComponentKind::checkbox:
                check(v == 0 || v == 1);
                break;
            case ComponentKind::radiogroup:
                check(v >= -1 && v < static_cast<int>(s.items(id).size()));
                break;
            default:
                break;
        }
    }
    check(k.shift() >= -4000.0 && k.shift() <= 4000.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string config = config_path();
    std::vector<std::string> args{"fuzz"};
    std::string arg;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(data[i]);
        }
    }
    args.push_back(arg);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const int argc = static_cast<int>(argv.size());

    SettingArguments o;
    bool list = false;
    try {
        for (int i = 1; i < argc; ++i) {
            if (args[static_cast<size_t>(i)] == "--list")
                list = true;
            else
                o.take(argc, argv.data(), i);
        }
    } catch (const Failure& f) {
        check(is_one_line(f.what));
        return 0;
    }
    if (o.use_config) o.config = config, o.named_config = true;

    auto k = std::make_unique<ProgramCore>();
    std::vector<std::string> notes;
    try {
        apply_settings(*k, o, notes);
    } catch (const Failure& f) {
        check(is_one_line(f.what));
        return 0;
    }
    for (const std::string& n : notes) check(is_one_line(n));
    check_ranges(*k);

    for (const ControlRow& key : control_table()) {
        const std::string before = key_value(*k, key);
        check(!control_range_text(key).empty() && !control_default_text(key).empty() &&
              !key_legacy(key).empty());
        std::vector<std::string> again;
        check(set_key(*k, key, before, again).empty());
        check(again.empty());
        check(key_value(*k, key) == before);
    }
    if (list) {
        std::vector<std::string> list_notes;
        try {
            list_keys(o, list_notes, "");
        } catch (const Failure&) {
            std::abort();  // the same settings were taken above
        }
        std::fflush(stdout);
    }
    return 0;
}

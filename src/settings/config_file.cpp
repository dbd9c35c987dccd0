#include "settings/config_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "files/pending_file.h"
#include "settings/codepage.h"
#include "settings/settings_model.h"

namespace ks {

namespace {

// Offsets in a record.
constexpr size_t rec_name = 1;
constexpr size_t rec_trackbars = 20;
constexpr size_t rec_bytes = 144;
constexpr size_t rec_shift = 176;

// Offsets in the file.
constexpr size_t hdr_version = 68;
constexpr size_t block_start = 72;
constexpr size_t blk_mixer = 0;       // 6 bytes
constexpr size_t blk_configbyte = 6;  // 14 bytes
constexpr size_t blk_configint = 20;  // 11 int32
constexpr size_t blk_view = 64;       // 7 int32
constexpr size_t table_start = block_start + 92;
static_assert(table_start + preset_table_size == config_size);

constexpr int mixer_byte_slots = 6;
constexpr int config_byte_slots = 14;
constexpr int config_int_slots = 11;

int32_t get_int(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                uint32_t{p[3]} << 24);
}

void put_int(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

double get_double(const uint8_t* p) {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= uint64_t{p[i]} << (8 * i);
    return std::bit_cast<double>(u);
}

void put_double(uint8_t* p, double v) {
    const auto u = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// An item index as one byte: -1 (no selection) becomes 255.
uint8_t low_byte(int v) {
    return static_cast<uint8_t>(v & 0xFF);
}

bool slot_ok(int slot) {
    return slot >= 0 && slot < preset_slots;
}

// Calls fn(id, kind) for each component of storage class cls, in creation order.
template <typename Fn>
void walk(const SettingsModel& s, int cls, Fn fn) {
    for (int id = 0; id < SettingsModel::count; ++id)
        if (storage_class(s.tag(id)) == cls) fn(id, s.kind(id));
}

int in_range(int v, int lo, int hi) {
    return v >= lo && v <= hi ? v : 0;
}

}  // namespace

// ---- the preset table ----

Presets::Presets() {
    for (auto& memory : extended_)
        for (int id = 0; id < extended_count; ++id)
            memory[static_cast<size_t>(id)] = extended_info(id).def;
}

int Presets::extended(int slot, int id) const {
    if (!slot_ok(slot) || id < 0 || id >= extended_count) return 0;
    return extended_[static_cast<size_t>(slot)][static_cast<size_t>(id)];
}

void Presets::set_extended(int slot, int id, int v) {
    if (!slot_ok(slot) || id < 0 || id >= extended_count) return;
    extended_[static_cast<size_t>(slot)][static_cast<size_t>(id)] = v;
}

std::string Presets::name(int slot) const {
    if (!slot_ok(slot)) return {};
    const uint8_t* r = record(slot);
    const size_t n = std::min<size_t>(r[0], preset_name_max);
    return cp1252_to_utf8({reinterpret_cast<const char*>(r + rec_name), n});
}

void Presets::set_name(int slot, std::string_view utf8) {
    if (!slot_ok(slot)) return;
    const std::string b = utf8_to_cp1252(utf8, preset_name_max);
    uint8_t* r = record(slot);
    r[0] = static_cast<uint8_t>(b.size());
    std::memset(r + rec_name, 0, preset_name_max);
    std::memcpy(r + rec_name, b.data(), b.size());
}

int32_t Presets::trackbar(int slot, int k) const {
    if (!slot_ok(slot) || k < 0 || k >= preset_track_bars) return 0;
    return get_int(record(slot) + rec_trackbars + 4 * static_cast<size_t>(k));
}

void Presets::set_trackbar(int slot, int k, int32_t v) {
    if (!slot_ok(slot) || k < 0 || k >= preset_track_bars) return;
    put_int(record(slot) + rec_trackbars + 4 * static_cast<size_t>(k), v);
}

uint8_t Presets::byte(int slot, int k) const {
    if (!slot_ok(slot) || k < 0 || k >= preset_bytes) return 0;
    return record(slot)[rec_bytes + static_cast<size_t>(k)];
}

void Presets::set_byte(int slot, int k, uint8_t v) {
    if (!slot_ok(slot) || k < 0 || k >= preset_bytes) return;
    record(slot)[rec_bytes + static_cast<size_t>(k)] = v;
}

double Presets::shift(int slot) const {
    if (!slot_ok(slot)) return 0.0;
    return get_double(record(slot) + rec_shift);
}

void Presets::set_shift(int slot, double hz) {
    if (!slot_ok(slot)) return;
    put_double(record(slot) + rec_shift, hz);
}

// ---- presets ----

void store_preset(ConfigParts k, int slot) {
    if (!slot_ok(slot)) return;
    const SettingsModel& s = k.settings;
    int t = 0, b = 0;
    walk(s, tag_preset, [&](int id, ComponentKind kind) {
        switch (kind) {
            case ComponentKind::trackbar:
                k.presets.set_trackbar(slot, t++, s.pos(id));
                break;
            case ComponentKind::checkbox:
                k.presets.set_byte(slot, b++, s.checked(id) ? 1 : 0);
                break;
            case ComponentKind::radiogroup:
                k.presets.set_byte(slot, b++, low_byte(s.item_index(id)));
                break;
            default:
                break;
        }
    });
    k.presets.set_name(slot, s.text(key_text));
    k.presets.set_shift(slot, k.shift_hz);
    // A program setting goes with the state at the last exit only.
    for (int id = 0; id < extended_count; ++id)
        if (slot == 0 || in_memories(id)) k.presets.set_extended(slot, id, s.extended.value(id));
}

namespace {

// A control of an example memory and its position: hertz, decibels, a box's 0/1 or a group's
// item, as the dialog's track bars, boxes and groups hold them.
struct ExampleValue {
    ControlId control;
    int position;
};

// A setting of the newer stages, as the settings file holds it.
struct ExampleExtended {
    ExtendedId id;
    int value;
};

struct ExamplePreset {
    std::string_view name;
    std::vector<ExampleValue> values;
    std::vector<ExampleExtended> extended;
};

// Each measured by the quality benchmark (bench/quality) on speech and CW with its problem: none
// costs a clean voice more than 1 dB between 300 and 3000 Hz. The hum filter, the tone filter,
// the adaptive filter, the noise gate and the click remover's default bar all cost more, so
// none is here.
const std::array<ExamplePreset, preset_slots - 1>& example_presets() {
    static const std::array<ExamplePreset, preset_slots - 1> examples = {{
        // Spectral noise reduction under the voice, the band limits above and below it: 10 dB
        // or more of white or pink hiss at any level; less reduction misses that on faint hiss.
        {"Voice, hiss",
         {{iir_highpass_on, 1},
          {iir_highpass_hz, 300},
          {iir_lowpass_on, 1},
          {iir_lowpass_hz, 2500}},
         {{spectral_on, 1}, {spectral_reduction_db, 30}}},
        // A band of +-2.5 % around the tone: about 20 dB of hiss, the tone kept; no lock, which
        // hiss would pull about.
        {"CW 700 Hz", {{iir_band1_on, 1}, {iir_band1_hz, 700}, {iir_band1_width, 5}}, {}},
        // The mains hum remover at a known mains: every harmonic, and nothing between them;
        // "auto" would take seconds to tell 50 from 60 Hz.
        {"Hum 50 Hz", {}, {{mains_hum_mode, 2}}},
        {"Hum 60 Hz", {}, {{mains_hum_mode, 3}}},
        // A bar of 22 dB leaves speech alone; lower bars take syllables for clicks, and none
        // takes clicks down 10 dB.
        {"Crackle", {{click_remover_on, 1}, {click_threshold, 22}}, {}},
        // The automatic notch finds a whistle of any pitch and follows it; its default steady
        // time keeps held vowels and slow CW dashes apart from whistles.
        {"Whistle", {}, {{auto_notch_on, 1}}},
    }};
    return examples;
}

// Writes one control's position into a slot, at the place the creation order gives it.
void set_preset_value(ConfigParts k, int slot, int control, int position) {
    int t = 0, b = 0;
    walk(k.settings, tag_preset, [&](int id, ComponentKind kind) {
        switch (kind) {
            case ComponentKind::trackbar:
                if (id == control) k.presets.set_trackbar(slot, t, position);
                ++t;
                break;
            case ComponentKind::checkbox:
            case ComponentKind::radiogroup:
                if (id == control) k.presets.set_byte(slot, b, low_byte(position));
                ++b;
                break;
            default:
                break;
        }
    });
}

}  // namespace

void fill_example_presets(ConfigParts k) {
    const auto table = k.presets.bytes();
    for (int slot = 1; slot < preset_slots; ++slot) {
        std::copy_n(table.begin(), preset_record_size,
                    table.begin() + static_cast<std::ptrdiff_t>(slot * preset_record_size));
        const ExamplePreset& example = example_presets()[static_cast<size_t>(slot - 1)];
        for (const ExampleValue& v : example.values)
            set_preset_value(k, slot, v.control, v.position);
        k.presets.set_name(slot, example.name);
        k.presets.set_shift(slot, 0.0);
    }
    // The newer stages' settings once only: the settings file, read after this, may give a
    // memory its own, and a later look for "config.dat" must not take them back.
    if (k.presets.examples_given) return;
    k.presets.examples_given = true;
    for (int slot = 1; slot < preset_slots; ++slot) {
        for (int id = 0; id < extended_count; ++id)
            if (in_memories(id)) k.presets.set_extended(slot, id, k.presets.extended(0, id));
        for (const ExampleExtended& e : example_presets()[static_cast<size_t>(slot - 1)].extended)
            k.presets.set_extended(slot, e.id, e.value);
    }
}

std::optional<double> recall_preset(ConfigParts k, int slot) {
    if (!slot_ok(slot)) return std::nullopt;
    SettingsModel& s = k.settings;
    int t = 0, b = 0;
    walk(s, tag_preset, [&](int id, ComponentKind kind) {
        switch (kind) {
            case ComponentKind::trackbar:
                s.set(id, k.presets.trackbar(slot, t++));
                break;
            case ComponentKind::checkbox:
                s.set(id, k.presets.byte(slot, b++) != 0 ? 1 : 0);
                break;
            case ComponentKind::radiogroup:
                s.set(id, k.presets.byte(slot, b++));
                break;
            default:
                break;
        }
    });
    // Slot 0 is the state at the last exit, the program settings with it; a memory button
    // leaves them as they are.
    for (int id = 0; id < extended_count; ++id)
        if (slot == 0 || in_memories(id)) s.extended.set(id, k.presets.extended(slot, id));
    return k.presets.shift(slot);
}

// ---- "config.dat" ----

const char* describe(ConfigStatus s) {
    switch (s) {
        case ConfigStatus::ok:
            return "read";
        case ConfigStatus::missing:
            return "no such file";
        case ConfigStatus::unreadable:
            return "cannot be read";
        case ConfigStatus::not_a_file:
            return "not a regular file";
        case ConfigStatus::too_short:
            return "too short";
        case ConfigStatus::wrong_magic:
            return "wrong identification";
        case ConfigStatus::wrong_version:
            return "another version";
    }
    return "";
}

std::array<uint8_t, config_size> encode_config(ConfigParts k) {
    std::array<uint8_t, config_size> f{};
    f[0] = static_cast<uint8_t>(config_magic.size());
    std::memcpy(f.data() + 1, config_magic.data(), config_magic.size());
    put_int(f.data() + hdr_version, config_version);

    uint8_t* blk = f.data() + block_start;
    const SettingsModel& s = k.settings;
    int b = 0, t = 0, m = 0;
    walk(s, tag_config, [&](int id, ComponentKind kind) {
        switch (kind) {
            case ComponentKind::radiogroup:
            case ComponentKind::combobox:
                if (b < config_byte_slots) blk[blk_configbyte + b] = low_byte(s.item_index(id));
                ++b;
                break;
            case ComponentKind::checkbox:
                if (b < config_byte_slots) blk[blk_configbyte + b] = s.checked(id) ? 1 : 0;
                ++b;
                break;
            case ComponentKind::trackbar:
                if (t < config_int_slots) put_int(blk + blk_configint + 4 * t, s.pos(id));
                ++t;
                break;
            default:
                break;
        }
    });
    walk(s, tag_mixersel, [&](int id, ComponentKind kind) {
        if (kind != ComponentKind::combobox) return;
        if (m < mixer_byte_slots) blk[blk_mixer + m] = low_byte(s.item_index(id));
        ++m;
    });

    const ViewRecord v = k.presets.view_io().read_view(k.view);
    const int32_t view[7] = {v.window_left,
                             v.window_top,
                             v.current_preset,
                             v.open_tab,
                             v.view_mode,
                             v.filter_view,
                             static_cast<int32_t>(v.user_colour)};
    for (int i = 0; i < 7; ++i) put_int(blk + blk_view + 4 * i, view[i]);

    const auto table = k.presets.bytes();
    std::copy(table.begin(), table.end(), f.begin() + table_start);
    return f;
}

ConfigStatus decode_config(ConfigParts k, int cls, std::span<const uint8_t> file) {
    if (file.size() < config_size) return ConfigStatus::too_short;
    if (file[0] != config_magic.size() ||
        std::memcmp(file.data() + 1, config_magic.data(), config_magic.size()) != 0)
        return ConfigStatus::wrong_magic;
    if (get_int(file.data() + hdr_version) != config_version) return ConfigStatus::wrong_version;

    auto table = k.presets.bytes();
    std::copy_n(file.begin() + table_start, preset_table_size, table.begin());
    for (int slot = 0; slot < preset_slots; ++slot) {
        uint8_t& n = table[static_cast<size_t>(slot) * preset_record_size];
        n = std::min<uint8_t>(n, preset_name_max);
    }

    const uint8_t* blk = file.data() + block_start;
    SettingsModel& s = k.settings;
    if (cls == tag_config) {
        int b = 0, t = 0;
        walk(s, tag_config, [&](int id, ComponentKind kind) {
            switch (kind) {
                case ComponentKind::radiogroup:
                case ComponentKind::combobox:
                    // 255 selects a radio group's last item; a combo box shows no selection.
                    if (b < config_byte_slots) s.set(id, blk[blk_configbyte + b]);
                    ++b;
                    break;
                case ComponentKind::checkbox:
                    if (b < config_byte_slots) s.set(id, blk[blk_configbyte + b] != 0 ? 1 : 0);
                    ++b;
                    break;
                case ComponentKind::trackbar:
                    if (t < config_int_slots) s.set(id, get_int(blk + blk_configint + 4 * t));
                    ++t;
                    break;
                default:
                    break;
            }
        });
        ViewRecord v;
        v.window_left = get_int(blk + blk_view);
        v.window_top = get_int(blk + blk_view + 4);
        // Values the windows use as indexes are kept to their ranges.
        v.current_preset = in_range(get_int(blk + blk_view + 8), 0, preset_slots - 1);
        v.open_tab = in_range(get_int(blk + blk_view + 12), 0, 3);
        v.view_mode = in_range(get_int(blk + blk_view + 16), 0, 2);
        v.filter_view = in_range(get_int(blk + blk_view + 20), 0, 2);
        v.user_colour = static_cast<uint32_t>(get_int(blk + blk_view + 24)) & 0x00FFFFFFu;
        k.presets.view_io().write_view(k.view, v);
    } else if (cls == tag_mixersel) {
        int m = 0;
        walk(s, tag_mixersel, [&](int id, ComponentKind kind) {
            if (kind != ComponentKind::combobox) return;
            if (m < mixer_byte_slots) s.set(id, blk[blk_mixer + m]);
            ++m;
        });
    }
    return ConfigStatus::ok;
}

bool save_config(ConfigParts k, const std::filesystem::path& file, std::string* error) {
    const std::array<uint8_t, config_size> f = encode_config(k);
    return replace_file(file, {reinterpret_cast<const char*>(f.data()), f.size()}, error);
}

ConfigStatus load_config(ConfigParts k, int cls, const std::filesystem::path& file) {
    // The memories' extended settings belong to the settings file, which may have been read
    // already; the start-up reads this file twice.
    std::array<std::array<int, extended_count>, preset_slots> extended{};
    for (int slot = 0; slot < preset_slots; ++slot)
        for (int id = 0; id < extended_count; ++id)
            extended[slot][id] = k.presets.extended(slot, id);
    for (int slot = 0; slot < preset_slots; ++slot) store_preset(k, slot);
    for (int slot = 0; slot < preset_slots; ++slot)
        for (int id = 0; id < extended_count; ++id)
            k.presets.set_extended(slot, id, extended[slot][id]);

    // Opened without waiting, so that a FIFO cannot block the program until someone writes.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        fill_example_presets(k);
        return ConfigStatus::missing;
    }
    if (fd < 0) return ConfigStatus::unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ConfigStatus::not_a_file;
    }
    std::array<uint8_t, config_size> f{};
    size_t got = 0;
    bool failed = false;
    while (got < f.size()) {
        const ssize_t n = ::read(fd, f.data() + got, f.size() - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    ::close(fd);
    if (failed) return ConfigStatus::unreadable;
    return decode_config(k, cls, std::span<const uint8_t>(f.data(), got));
}

}  // namespace ks

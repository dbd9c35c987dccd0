/*
 * Checks that the configuration file written by save_config and read back by load_config or
 * decode_config restores every control, memory slot and view field, keeps a fixed 1452-byte
 * layout, and rejects or clamps damaged input. The fixture gives each test a fresh directory and
 * builds cores whose device and mixer lists are filled before any load, as the windows would fill
 * them. Byte helpers read and patch little-endian int32 and double fields at the offsets from
 * block and record_at, so a test can spoil a saved file and check what loading makes of it.
 * Loading is done per class tag (tag_config, tag_mixersel), and each class touches only its own
 * controls. Later tests cover how saving treats existing files, links, devices, FIFOs and folders,
 * and the removal of stale temporary files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "controller/program_core.h"
#include "controller/shift_settings.h"
#include "files/pending_file.h"
#include "settings/config_file.h"

using namespace ks;
namespace fs = std::filesystem;

namespace {

// File offsets: header 72 bytes, configuration block 92, then seven records of 184.
constexpr size_t block = 72;
// Start of the first preset record: the 72-byte header plus the 92-byte configuration block. Seven
// 184-byte records then end at 164 + 7 × 184 = 1452, the file size the tests expect.
constexpr size_t table = 164;
// Byte offset of a slot's record; for example, slot 2 starts at 164 + 368 = 532. Within a record
// the tests use a length byte at 0, up to 16 name bytes after it, int32 values from offset 20,
// one-byte values from 144, and the shift double at 176.
size_t record_at(int slot) {
    return table + 184 * static_cast<size_t>(slot);
}

// A missing or unopenable file gives an empty vector, because the stream iterators then yield
// nothing.
std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates first, so a shortened copy fully replaces the longer saved file.
void write_bytes(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Builds the value from bytes in file order, low byte first, whatever the host's byte order; for
// example, bytes BC 02 00 00 give 700.
int32_t int32_at(const std::vector<uint8_t>& b, size_t off) {
    return static_cast<int32_t>(uint32_t{b[off]} | uint32_t{b[off + 1]} << 8 |
                                uint32_t{b[off + 2]} << 16 | uint32_t{b[off + 3]} << 24);
}

// Going through uint32_t keeps the shifts defined for negative values such as INT32_MIN.
void put_int32(std::vector<uint8_t>& b, size_t off, int32_t v) {
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Writes the exact bit pattern low byte first, so NaN and infinity can be planted where a shift is
// stored.
void put_double(std::vector<uint8_t>& b, size_t off, double v) {
    const auto u = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) b[off + i] = static_cast<uint8_t>(u >> (8 * i));
}

// Selects the controls a preset record holds: storage class tag_preset and kind trackbar, checkbox
// or radio group. Combo boxes and the name text do not pass, so the name is checked on its own.
bool preset_control(const SettingsModel& s, int id) {
    const ComponentKind k = s.kind(id);
    return storage_class(s.tag(id)) == tag_preset &&
           (k == ComponentKind::trackbar || k == ComponentKind::checkbox ||
            k == ComponentKind::radiogroup);
}

// A value for a control that differs from control to control and from slot to slot.
int pattern_value(const SettingsModel& s, int id, int slot) {
    switch (s.kind(id)) {
        case ComponentKind::trackbar: {
            const int span = s.maximum(id) - s.minimum(id) + 1;
            // The offset is taken modulo the bar's width, so the result stays inside
            // minimum..maximum; for example, a 0..9 bar (span 10) with id 3 in slot 2 gives (21 +
            // 26 + 1) % 10 = 8.
            return s.minimum(id) + (id * 7 + slot * 13 + 1) % span;
        }
        case ComponentKind::checkbox:
            // Neighbouring ids and slots alternate between 0 and 1, so both checked and unchecked
            // states are stored.
            return (id + slot) % 2;
        default:
            // Picks an item index below the control's item count.
            return (id + slot) % static_cast<int>(s.items(id).size());
    }
}

// Each test gets its own directory under /tmp, removed with all its contents afterwards. file
// names config.dat inside it, which does not exist until a test writes it.
class ConfigFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char name_template[] = "/tmp/klangsieb-ini-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so name_template then names the created directory.
        // The ASSERT stops the test if creation fails.
        ASSERT_NE(mkdtemp(name_template), nullptr);
        dir = name_template;
        file = dir / "config.dat";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Filling the lists before any load gives loaded indices up to 2 (1 for output_source) an item
    // to land on.
    static std::unique_ptr<ProgramCore> new_core() {
        auto k = std::make_unique<ProgramCore>();
        // Device and mixer lines as the windows list them before the configuration is read.
        k->set_control_items(input_device, {"in 0", "in 1", "in 2"});
        k->set_control_items(output_device, {"out 0", "out 1", "out 2"});
        k->set_control_items(input_source, {"Mic", "Line", "CD"});
        k->set_control_items(output_source, {"Wave", "Synth"});
        return k;
    }

    // Writes a valid file holding the form's defaults and returns its bytes.
    std::vector<uint8_t> default_file() {
        auto k = new_core();
        EXPECT_TRUE(save_config(*k, file));
        return read_bytes(file);
    }

    fs::path dir, file;
};

// The view as the windows set it through the core.
void set_view(ProgramCore& k, const ViewRecord& r) {
    k.set_window_place(r.window_left, r.window_top);
    k.set_current_preset(r.current_preset);
    k.set_open_tab(r.open_tab);
    k.set_view_mode(r.view_mode);
    k.set_filter_view(r.filter_view);
    k.set_user_colour(r.user_colour);
}

}  // namespace

// Every slot gets distinct values, a name and a shift, and configuration and mixer controls are
// moved off their defaults. A second core must restore all of it, and saving again must reproduce
// the file byte for byte.
TEST_F(ConfigFile, WrittenFileReadsBackEveryMemoryConfigurationAndViewState) {
    auto a = new_core();
    const SettingsModel& s = a->settings();
    for (int slot = 0; slot < preset_slots; ++slot) {
        for (int id = 0; id < SettingsModel::count; ++id)
            if (preset_control(s, id)) a->set_control(id, pattern_value(s, id, slot));
        a->set_control_text(key_text, "Memory " + std::to_string(slot));
        // The shifts run from -3999.9 in slot 0 up to 3407.1 in slot 6, all inside ±4000 Hz, so
        // none is clamped.
        a->set_shift(-3999.9 + 1234.5 * slot);
        // store_preset captures the present controls, key_text and shift into the slot; the later
        // recall loop relies on that.
        store_preset(*a, slot);
    }
    a->set_control(spectrum_smoothing, 2);
    a->set_control(lcd_colour, 3);
    a->set_control(lcd_bright_on, 1);
    a->set_control(level_meter_mode, 1);
    a->set_control(input_device, 2);
    a->set_control(input_opens_first_on, 1);
    a->set_control(output_attenuation, 9);
    a->set_control(output_device, 1);
    a->set_control(click_volume, 0);
    a->set_control(input_source, 2);
    a->set_control(output_source, 1);
    const ViewRecord view{1234, -56, 5, 2, 1, 2, 0x00123456};
    set_view(*a, view);

    ASSERT_TRUE(save_config(*a, file));
    // 164 bytes of header and configuration block plus seven 184-byte records.
    EXPECT_EQ(fs::file_size(file), 1452u);

    auto b = new_core();
    // The two classes are read separately; reading tag_config alone would leave output_source and
    // the other mixer selections unloaded.
    EXPECT_EQ(load_config(*b, tag_config, file), ConfigStatus::ok);
    EXPECT_EQ(load_config(*b, tag_mixersel, file), ConfigStatus::ok);
    const SettingsModel& t = b->settings();
    EXPECT_EQ(t.item_index(spectrum_smoothing), 2);
    EXPECT_EQ(t.item_index(lcd_colour), 3);
    EXPECT_TRUE(t.checked(lcd_bright_on));
    EXPECT_EQ(t.item_index(level_meter_mode), 1);
    EXPECT_EQ(t.item_index(input_device), 2);
    EXPECT_TRUE(t.checked(input_opens_first_on));
    EXPECT_EQ(t.pos(output_attenuation), 9);
    EXPECT_EQ(t.item_index(output_device), 1);
    EXPECT_EQ(t.pos(click_volume), 0);
    EXPECT_EQ(t.item_index(input_source), 2);
    EXPECT_EQ(t.item_index(output_source), 1);
    EXPECT_EQ(b->view().record(), view);

    for (int slot = 0; slot < preset_slots; ++slot) {
        // b's memories came only from the file, so each recall shows what loading put in the slot.
        recall_preset(*b, slot);
        for (int id = 0; id < SettingsModel::count; ++id) {
            if (!preset_control(t, id)) continue;
            EXPECT_EQ(t.value(id), pattern_value(t, id, slot)) << t.name(id) << " slot " << slot;
        }
        EXPECT_DOUBLE_EQ(b->shift(), -3999.9 + 1234.5 * slot);
        EXPECT_EQ(b->presets().name(slot), "Memory " + std::to_string(slot));
    }
    // Saving what was read gives the same file.
    const fs::path again = dir / "again.dat";
    // A byte-identical resave shows that reading loses nothing the file holds.
    ASSERT_TRUE(save_config(*b, again));
    EXPECT_EQ(read_bytes(again), read_bytes(file));
}

// Where values land: the file format that existing files rely on.
TEST_F(ConfigFile, ValuesLandAtTheirPlacesInTheFile) {
    auto k = new_core();
    k->set_control(iir_highpass_hz, 640);
    k->set_control(iir_band2_width, 17);
    k->set_control(fir_taps, 9);
    k->set_control(tone_depth, 25);  // disabled, but stored like any other
    k->set_control(hum_hz, 987);
    k->set_control(iir_highpass_on, 1);
    k->set_control(iir_response, 1);
    k->set_control(fir_band1_track_on, 1);  // disabled
    k->set_control(fir_band2_track_on, 1);  // disabled
    k->set_control(hum_mode, 4);
    k->set_control(click_remover_on, 1);
    // -1234.5 is exactly representable as a double, so the bytes at offset 176 can be compared
    // with EXPECT_EQ.
    k->set_shift(-1234.5);
    store_preset(*k, 2);
    k->set_control(spectrum_smoothing, 3);
    k->set_control(output_device, 2);
    k->set_control(click_volume, 7);
    k->set_control(output_source, 1);
    set_view(*k, {300, 200, 4, 3, 2, 1, 0x00C0FFEE});
    ASSERT_TRUE(save_config(*k, file));
    const std::vector<uint8_t> f = read_bytes(file);
    ASSERT_EQ(f.size(), 1452u);

    // The header starts with a length byte of 31 followed by the 31-character identification; the
    // version 700 is an int32 at offset 68, still inside the 72 header bytes.
    EXPECT_EQ(f[0], 31);
    EXPECT_EQ(std::string(f.begin() + 1, f.begin() + 32), "Sonavik-Klangsieber config file");
    EXPECT_EQ(int32_at(f, 68), 700);

    struct Place {
        const char* what;
        size_t offset;
        int size;  // 1 byte or 4 (int32)
        int32_t value;
    };
    // Slot 2's record, where store_preset put the values above: int32 controls sit at 20 + 4 ×
    // index, one-byte controls at 144 + index.
    const size_t r = record_at(2);
    // Configuration controls sit at fixed offsets in the block after the header, and combo boxes
    // never set hold 255. The view fields fill block + 64 through block + 91, the last 28 of the
    // 92 bytes.
    const Place places[] = {
        {"hpfreq", r + 20 + 4 * 0, 4, 640},
        {"bf2breit", r + 20 + 4 * 5, 4, 17},
        {"TrackBar7", r + 20 + 4 * 13, 4, 9},
        {"TrackBar10", r + 20 + 4 * 16, 4, 25},
        {"TrackBar6", r + 20 + 4 * 18, 4, 987},
        {"hpein", r + 144 + 0, 1, 1},
        {"filtercharackt", r + 144 + 3, 1, 1},
        {"CheckBox10", r + 144 + 12, 1, 1},
        {"CheckBox13", r + 144 + 14, 1, 1},
        {"RadioGroup1", r + 144 + 19, 1, 4},
        {"CheckBox7", r + 144 + 26, 1, 1},
        {"fftglatt", block + 6, 1, 3},
        {"ComboBox1 (no selection)", block + 10, 1, 255},
        {"ComboBox2", block + 12, 1, 2},
        {"TrackBardigaus", block + 20, 4, 5},
        {"TrackBar11", block + 24, 4, 7},
        {"ComboBoxmixereingang", block + 0, 1, 255},
        {"ComboBox3", block + 1, 1, 1},
        {"window left", block + 64, 4, 300},
        {"window top", block + 68, 4, 200},
        {"current preset", block + 72, 4, 4},
        {"open tab", block + 76, 4, 3},
        {"view mode", block + 80, 4, 2},
        {"filter view", block + 84, 4, 1},
        {"user colour", block + 88, 4, 0x00C0FFEE},
    };
    // One-byte fields compare as unsigned, so a stored 255 is not read as -1; four-byte fields go
    // through int32_at.
    for (const Place& p : places)
        EXPECT_EQ(p.size == 1 ? f[p.offset] : int32_at(f, p.offset), p.value) << p.what;
    double hz;
    std::memcpy(&hz, f.data() + r + 176, 8);  // little-endian machine
    EXPECT_EQ(hz, -1234.5);
}

// One name case: the UTF-8 text typed, the UTF-8 name expected after loading, and the exact bytes
// expected after the record's length byte.
struct NameCase {
    const char* typed;   // the text of key_text, UTF-8
    const char* stored;  // the name as it comes back
    std::vector<uint8_t> bytes;
};

class PresetNames : public ConfigFile, public ::testing::WithParamInterface<NameCase> {};

// Slot 4 is saved with the typed name. The test checks the stored length byte and bytes, then the
// name a fresh core loads; recalling the slot must leave key_text as it was.
TEST_P(PresetNames, AreSixteenWindows1252Characters) {
    const NameCase& c = GetParam();
    auto k = new_core();
    k->set_control_text(key_text, c.typed);
    store_preset(*k, 4);
    ASSERT_TRUE(save_config(*k, file));
    const std::vector<uint8_t> f = read_bytes(file);
    const size_t r = record_at(4);
    // The length byte counts stored bytes, not UTF-8 bytes: the 17-umlaut input, 34 bytes of
    // UTF-8, stores a length of 16.
    ASSERT_EQ(f[r], c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + r + 1, f.begin() + r + 1 + f[r]), c.bytes);

    auto b = new_core();
    // A non-empty key_text before loading shows that neither loading names nor recalling a slot
    // writes the text control.
    b->set_control_text(key_text, "unchanged");
    ASSERT_EQ(load_config(*b, tag_config, file), ConfigStatus::ok);
    EXPECT_EQ(b->presets().name(4), c.stored);
    recall_preset(*b, 4);
    EXPECT_EQ(b->settings().text(key_text), "unchanged");  // recall leaves the name alone
}

// The empty case stores a length of zero and no name bytes.
INSTANTIATE_TEST_SUITE_P(
    ConfigFile, PresetNames,
    ::testing::Values(
        NameCase{"", "", {}},
        NameCase{"Kurzwelle 49 m",
                 "Kurzwelle 49 m",
                 {'K', 'u', 'r', 'z', 'w', 'e', 'l', 'l', 'e', ' ', '4', '9', ' ', 'm'}},
        // 20 characters are cut to 16.
        NameCase{"ABCDEFGHIJKLMNOPQRST",
                 "ABCDEFGHIJKLMNOP",
                 {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}},
        // Umlauts are one byte each, so 16 of them fit although their UTF-8 is 32 bytes.
        NameCase{"ÄÖÜäöüßÄÖÜäöüßÄÖÜ",
                 "ÄÖÜäöüßÄÖÜäöüßÄÖ",
                 {0xC4, 0xD6, 0xDC, 0xE4, 0xF6, 0xFC, 0xDF, 0xC4, 0xD6, 0xDC, 0xE4, 0xF6, 0xFC,
                  0xDF, 0xC4, 0xD6}},
        // The euro sign has its own byte; Cyrillic has none and becomes '?'.
        NameCase{"€ 5 Ж", "€ 5 ?", {0x80, ' ', '5', ' ', '?'}}));

// Plants a 15-byte name with bytes above 0x7F in slot 1 and an impossible length in slot 2. The
// bytes must come back as the UTF-8 text shown, and the length must be held to the 16 name bytes a
// record has.
TEST_F(ConfigFile, NamesFromOlderFilesAreWindows1252) {
    std::vector<uint8_t> f = default_file();
    const size_t r = record_at(1);
    const uint8_t name[] = {'H',  'a', 'm',  'b', 'u', 'r', 'g', ' ',
                            0x96, ' ', 0x84, 'P', 'o', 'p', 0x93};
    // sizeof name is 15, so only those bytes form the name.
    f[r] = sizeof name;
    std::memcpy(f.data() + r + 1, name, sizeof name);
    f[record_at(2)] = 200;  // a damaged length is kept to 16
    write_bytes(file, f);
    auto k = new_core();
    ASSERT_EQ(load_config(*k, tag_config, file), ConfigStatus::ok);
    EXPECT_EQ(k->presets().name(1), "Hamburg – „Pop“");
    // 16 rather than 200 shows the damaged length is held to 16, not rejected, and loading still
    // reports ok.
    EXPECT_EQ(k->presets().name(2).size(), 16u);
}

// Combo boxes save -1 (no selection) as 255 and read 255 back as -1. A 255 in spectrum_smoothing,
// hum_mode or iir_response instead comes back as that control's last item: 3, 4 and 1.
TEST_F(ConfigFile, NoSelectionIs255AndA255RadioGroupTakesItsLastItem) {
    auto a = new_core();
    a->set_control(input_device, -1);
    a->set_control(output_source, -1);
    ASSERT_TRUE(save_config(*a, file));
    std::vector<uint8_t> f = read_bytes(file);
    EXPECT_EQ(f[block + 10], 255);     // input_device
    EXPECT_EQ(f[block + 1], 255);      // output_source
    f[block + 6] = 255;                // spectrum_smoothing
    f[record_at(0) + 144 + 19] = 255;  // hum_mode
    f[record_at(0) + 144 + 3] = 255;   // iir_response
    write_bytes(file, f);

    auto b = new_core();
    // b starts with selections made, so the expected -1 proves the 255 clears them rather than
    // leaving them untouched.
    b->set_control(input_device, 1);
    b->set_control(output_source, 1);
    ASSERT_EQ(load_config(*b, tag_config, file), ConfigStatus::ok);
    ASSERT_EQ(load_config(*b, tag_mixersel, file), ConfigStatus::ok);
    // hum_mode and iir_response live in slot 0's record, so they reach the controls only through
    // the recall.
    recall_preset(*b, 0);
    EXPECT_EQ(b->settings().item_index(input_device), -1);
    EXPECT_EQ(b->settings().item_index(output_source), -1);
    EXPECT_EQ(b->settings().item_index(spectrum_smoothing), 3);
    EXPECT_EQ(b->settings().item_index(hum_mode), 4);
    EXPECT_EQ(b->settings().item_index(iir_response), 1);
}

// The same file is loaded into two fresh cores, one class each. tag_mixersel brings output_source
// but leaves output_attenuation at its default 5 and the view empty. tag_config brings
// output_attenuation and the view but leaves output_source unselected.
TEST_F(ConfigFile, EachClassTouchesOnlyItsOwnControls) {
    auto a = new_core();
    a->set_control(output_attenuation, 8);
    a->set_control(output_source, 1);
    set_view(*a, {10, 20, 3, 1, 1, 1, 0x00FF0000});
    ASSERT_TRUE(save_config(*a, file));

    auto b = new_core();
    ASSERT_EQ(load_config(*b, tag_mixersel, file), ConfigStatus::ok);
    EXPECT_EQ(b->settings().item_index(output_source), 1);
    EXPECT_EQ(b->settings().pos(output_attenuation), 5);
    EXPECT_EQ(b->view().record(), ViewRecord{});

    auto c = new_core();
    ASSERT_EQ(load_config(*c, tag_config, file), ConfigStatus::ok);
    EXPECT_EQ(c->settings().item_index(output_source), -1);
    EXPECT_EQ(c->settings().pos(output_attenuation), 8);
    EXPECT_EQ(c->view().record().current_preset, 3);
}

TEST_F(ConfigFile, RecallKeepsTheRangesSoAnAbsoluteWidthComesBackAs21) {
    auto k = new_core();
    k->hold_rebuilds(true);
    // Absolute width of FIR band 1: its bar's range becomes 1..100.
    k->set_control(fir_band1_absolute_width_on, 1);
    // update_fir_width_scales applies the checkbox to the bar's range; with absolute width on, the
    // maximum becomes 100, so 60 can be set and stored.
    k->update_fir_width_scales();
    ASSERT_EQ(k->settings().maximum(fir_band1_width), 100);
    k->set_control(fir_band1_width, 60);
    store_preset(*k, 3);
    ASSERT_TRUE(save_config(*k, file));

    auto b = new_core();
    b->hold_rebuilds(true);
    ASSERT_EQ(load_config(*b, tag_config, file), ConfigStatus::ok);
    // On b the checkbox comes back checked, but the recall does not rescale the bar. The stored 60
    // is held to the bar's maximum of 21.
    recall_preset(*b, 3);
    EXPECT_TRUE(b->settings().checked(fir_band1_absolute_width_on));
    EXPECT_EQ(b->settings().maximum(fir_band1_width), 21);
    EXPECT_EQ(b->settings().pos(fir_band1_width), 21);
}

TEST_F(ConfigFile, RecallWhileNotReadyChangesOnlyTheControls) {
    auto k = new_core();
    k->set_control(iir_highpass_hz, 700);
    k->set_control(iir_lowpass_on, 1);
    store_preset(*k, 6);
    k->set_control(iir_highpass_hz, 500);
    k->set_control(iir_lowpass_on, 0);
    k->hold_rebuilds(true);
    // rebuilds() counts rebuilds so far; an unchanged count after the recall shows it triggered
    // none, while the controls still changed.
    const int before = k->rebuilds();
    recall_preset(*k, 6);
    EXPECT_EQ(k->rebuilds(), before);
    EXPECT_EQ(k->settings().pos(iir_highpass_hz), 700);
    EXPECT_TRUE(k->settings().checked(iir_lowpass_on));
}

// One way of spoiling the saved file: a label that becomes the test name, the status loading must
// report, and a function that alters the bytes or what is at the path.
struct BadFile {
    const char* what;
    ConfigStatus status;
    void (*spoil)(std::vector<uint8_t>& f, const fs::path& file);
};

class UnusableFiles : public ConfigFile, public ::testing::WithParamInterface<BadFile> {};

// A spoilt file must leave everything at its defaults: configuration and view untouched, names
// empty, and each memory slot filled from the present controls.
TEST_P(UnusableFiles, LeaveEverythingAtTheDefaults) {
    // A file full of non-default values, then spoilt.
    {
        auto a = new_core();
        a->set_control(iir_highpass_hz, 900);
        a->set_control(spectrum_smoothing, 2);
        a->set_control(output_source, 1);
        a->set_control_text(key_text, "Stored");
        store_preset(*a, 3);
        set_view(*a, {5, 6, 2, 3, 2, 2, 0x00010203});
        ASSERT_TRUE(save_config(*a, file));
    }
    std::vector<uint8_t> f = read_bytes(file);
    GetParam().spoil(f, file);

    auto k = new_core();
    k->set_control(iir_highpass_hz, 640);  // the present state that every memory becomes
    // Both classes must report the same status for the spoilt file.
    EXPECT_EQ(load_config(*k, tag_config, file), GetParam().status);
    EXPECT_EQ(load_config(*k, tag_mixersel, file), GetParam().status);
    EXPECT_EQ(k->settings().item_index(spectrum_smoothing), 0);
    EXPECT_EQ(k->settings().item_index(output_source), -1);
    EXPECT_EQ(k->view().record(), ViewRecord{});
    for (int slot = 0; slot < preset_slots; ++slot) {
        EXPECT_EQ(k->presets().name(slot), "");
        k->set_control(iir_highpass_hz, 20);
        recall_preset(*k, slot);
        // The bar is moved to 20 before each recall, so reading 640 shows the recall wrote the
        // slot's value rather than the control keeping its own.
        EXPECT_EQ(k->settings().pos(iir_highpass_hz), 640) << "slot " << slot;
    }
}

// Each case breaks one check: the size (empty, or one byte short of 1452), the identification text
// or its length byte, the version at offset 68, or the path being a folder.
INSTANTIATE_TEST_SUITE_P(
    ConfigFile, UnusableFiles,
    ::testing::Values(
        BadFile{"empty", ConfigStatus::too_short,
                [](std::vector<uint8_t>& f, const fs::path& p) { f.clear(), write_bytes(p, f); }},
        BadFile{
            "short", ConfigStatus::too_short,
            [](std::vector<uint8_t>& f, const fs::path& p) { f.pop_back(), write_bytes(p, f); }},
        BadFile{"identification in other case", ConfigStatus::wrong_magic,
                [](std::vector<uint8_t>& f, const fs::path& p) { f[1] = 's', write_bytes(p, f); }},
        BadFile{"identification length", ConfigStatus::wrong_magic,
                [](std::vector<uint8_t>& f, const fs::path& p) { f[0] = 30, write_bytes(p, f); }},
        BadFile{"version 600", ConfigStatus::wrong_version,
                [](std::vector<uint8_t>& f, const fs::path& p) {
                    // Only the version changes and every other byte stays valid, so wrong_version
                    // is tested alone.
                    put_int32(f, 68, 600), write_bytes(p, f);
                }},
        BadFile{"a folder", ConfigStatus::not_a_file,
                [](std::vector<uint8_t>&, const fs::path& p) {
                    // The bytes are ignored here; the saved file is swapped for a directory of the
                    // same name.
                    fs::remove(p), fs::create_directory(p);
                }}),
    [](const auto& info) {
        // gtest parameter names may hold only letters, digits and underscores, so every other
        // character becomes '_'; for example, "version 600" gives version_600.
        std::string n = info.param.what;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// A first start, where no file exists yet: memories 1..6 hold the named examples, each the
// present state with its problem's few controls set; slot 0, the configuration controls and
// the view state stay as they are, also through the second reading at start.
TEST_F(ConfigFile, AFirstStartHoldsTheNamedExampleMemories) {
    auto k = new_core();
    k->set_control(fir_band2_hz, 1234);  // the present state, which no example changes
    k->set_shift(250.0);
    // With no file at the path, both classes report missing, and the example memories are put in
    // place.
    EXPECT_EQ(load_config(*k, tag_config, file), ConfigStatus::missing);
    EXPECT_EQ(load_config(*k, tag_mixersel, file), ConfigStatus::missing);
    EXPECT_EQ(k->settings().item_index(spectrum_smoothing), 0);
    EXPECT_EQ(k->settings().item_index(output_source), -1);
    EXPECT_EQ(k->view().record(), ViewRecord{});

    struct Example {
        std::string name;
        std::vector<std::pair<int, int>> values;    // control, position
        std::vector<std::pair<int, int>> extended;  // extended setting, value
    };
    // The examples in slot order 1..6, each listing only the controls and extended settings it
    // changes from the present state.
    const std::vector<Example> examples = {
        {"Voice, hiss",
         {{iir_highpass_on, 1},
          {iir_highpass_hz, 300},
          {iir_lowpass_on, 1},
          {iir_lowpass_hz, 2500}},
         {{spectral_on, 1}, {spectral_reduction_db, 30}}},
        {"CW 700 Hz", {{iir_band1_on, 1}, {iir_band1_hz, 700}, {iir_band1_width, 5}}, {}},
        {"Hum 50 Hz", {}, {{mains_hum_mode, 2}}},
        {"Hum 60 Hz", {}, {{mains_hum_mode, 3}}},
        {"Crackle", {{click_remover_on, 1}, {click_threshold, 22}}, {}},
        {"Whistle", {}, {{auto_notch_on, 1}}},
    };
    EXPECT_EQ(k->presets().name(0), "");
    for (int slot = 1; slot < preset_slots; ++slot) {
        // Slot s uses examples[s - 1], because slot 0 has no example.
        const Example& e = examples[static_cast<size_t>(slot - 1)];
        EXPECT_EQ(k->presets().name(slot), e.name);
        // The expected memory is rebuilt on a fresh core with the same present state plus the
        // example's values. Any control an example does not name must therefore equal the present
        // state.
        auto fresh = new_core();
        fresh->set_control(fir_band2_hz, 1234);
        for (const auto& [id, v] : e.values) fresh->set_control(id, v);
        for (const auto& [id, v] : e.extended) fresh->set_extended(id, v);
        recall_preset(*k, slot);
        // Example memories carry a shift of 0, although the present shift is 250.
        EXPECT_EQ(k->shift(), 0.0) << e.name;
        for (int id = 0; id < SettingsModel::count; ++id) {
            if (preset_control(k->settings(), id)) {
                EXPECT_EQ(k->settings().value(id), fresh->settings().value(id))
                    << e.name << ": " << k->settings().name(id);
            }
        }
        // Extended settings are compared too, because three of the examples set nothing else.
        for (int id = 0; id < extended_count; ++id)
            EXPECT_EQ(k->settings().extended.value(id), fresh->settings().extended.value(id))
                << e.name << ": " << extended_info(id).key;
    }
    // Slot 0 still holds the present state, including fir_band2_hz and the 250 Hz shift.
    recall_preset(*k, 0);
    EXPECT_EQ(k->settings().pos(fir_band2_hz), 1234);
    EXPECT_EQ(k->shift(), 250.0);
}

// Bytes past 1452 are ignored: padding the file to 4000 bytes of 0xAA still loads ok and keeps
// click_volume at 2.
TEST_F(ConfigFile, ALongerFileIsReadForItsFirst1452Bytes) {
    auto a = new_core();
    a->set_control(click_volume, 2);
    ASSERT_TRUE(save_config(*a, file));
    std::vector<uint8_t> f = read_bytes(file);
    f.resize(4000, 0xAA);
    write_bytes(file, f);
    auto b = new_core();
    EXPECT_EQ(load_config(*b, tag_config, file), ConfigStatus::ok);
    EXPECT_EQ(b->settings().pos(click_volume), 2);
}

// Plants out-of-range values in every slot and in the configuration and view fields, then checks
// that each comes back inside its range.
TEST_F(ConfigFile, DamagedValuesAreKeptInTheirRanges) {
    std::vector<uint8_t> f = default_file();
    const double shifts[preset_slots] = {std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(),
                                         1e9,
                                         -5000.0,
                                         123.4,
                                         -4000.0,
                                         0.1};
    // Slot by slot: NaN and infinity give 0, 1e9 gives 4000 and -5000 gives -4000; 123.4, -4000
    // and 0.1 are in range and kept.
    const double expect[preset_slots] = {0.0, 0.0, 4000.0, -4000.0, 123.4, -4000.0, 0.1};
    for (int slot = 0; slot < preset_slots; ++slot) {
        put_double(f, record_at(slot) + 176, shifts[slot]);
        // Even slots get INT32_MAX and odd ones INT32_MIN, so both limits of the bar, 1000 and 20,
        // are exercised.
        put_int32(f, record_at(slot) + 20, slot % 2 ? INT32_MIN : INT32_MAX);  // iir_highpass_hz
    }
    put_int32(f, block + 20, -77);                               // output_attenuation
    put_int32(f, block + 72, 9);                                 // current preset
    put_int32(f, block + 76, -1);                                // open tab
    put_int32(f, block + 80, 3);                                 // view mode
    put_int32(f, block + 84, 100);                               // filter view
    put_int32(f, block + 88, static_cast<int32_t>(0xFF112233));  // user colour
    write_bytes(file, f);

    auto k = new_core();
    ASSERT_EQ(load_config(*k, tag_config, file), ConfigStatus::ok);
    EXPECT_EQ(k->settings().pos(output_attenuation), 0);
    // Current preset 9, tab -1, view mode 3 and filter view 100 all fall back to 0, and the colour
    // keeps only its low 24 bits: 0xFF112233 gives 0x00112233.
    EXPECT_EQ(k->view().record(), (ViewRecord{0, 0, 0, 0, 0, 0, 0x00112233}));
    for (int slot = 0; slot < preset_slots; ++slot) {
        recall_preset(*k, slot);
        EXPECT_DOUBLE_EQ(k->shift(), expect[slot]) << "slot " << slot;
        EXPECT_EQ(k->settings().pos(iir_highpass_hz), slot % 2 ? 20 : 1000);
    }
}

// The windows hand over what only they hold through the view interface.
TEST_F(ConfigFile, ViewStateGoesThroughTheWindowsInterface) {
    // Plays the windows' part: read_view overrides the position and tab with values only the
    // windows hold, and write_view records what loading handed over.
    struct WindowsView : ViewIo {
        int left = 1700, top = -20, tab = 2;
        ViewRecord got{};
        ViewRecord read_view(const ViewState& v) override {
            // Starting from the base record keeps fields the windows do not own, such as view_mode
            // and current_preset, as the core's state gives them.
            ViewRecord r = ViewIo::read_view(v);
            r.window_left = left;
            r.window_top = top;
            r.open_tab = tab;
            return r;
        }
        void write_view(ViewState& v, const ViewRecord& r) override {
            ViewIo::write_view(v, r);
            got = r;
        }
    };
    WindowsView gui;
    auto a = new_core();
    a->set_view_io(&gui);
    a->set_view_mode(2);
    a->set_current_preset(6);
    ASSERT_TRUE(save_config(*a, file));

    WindowsView gui2;
    auto b = new_core();
    b->set_view_io(&gui2);
    ASSERT_EQ(load_config(*b, tag_config, file), ConfigStatus::ok);
    // The loaded record joins the windows' 1700, -20 and tab 2 with the core's preset 6 and view
    // mode 2. Filter view 0 and the colour are what a new core held.
    EXPECT_EQ(gui2.got, (ViewRecord{1700, -20, 6, 2, 2, 0, 0x00808080}));
    EXPECT_EQ(b->view().view_mode.load(), 2);
    EXPECT_EQ(b->view().current_preset.load(), 6);
    b->set_view_io(nullptr);  // back to the plain view state
    ASSERT_EQ(load_config(*b, tag_config, file), ConfigStatus::ok);
    // Without the interface, the plain view state takes the window position straight from the
    // file.
    EXPECT_EQ(b->view().window_left, 1700);
}

// Replacing a larger file leaves exactly 1452 bytes, the old permission bits, and no other entry
// in the directory.
TEST_F(ConfigFile, SavingReplacesTheOldFileAndLeavesNoTemporaryFile) {
    write_bytes(file, std::vector<uint8_t>(3000, 'x'));
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    auto k = new_core();
    ASSERT_TRUE(save_config(*k, file));
    EXPECT_EQ(fs::file_size(file), 1452u);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1);
}

// A failed save must name the file in why, leave the old file byte for byte and leave no temporary
// beside it. A save into missing directories must also fail with a reason.
TEST_F(ConfigFile, AFailedWriteLeavesTheOldFileAsItWas) {
    auto a = new_core();
    a->set_control(iir_highpass_hz, 777);
    store_preset(*a, 0);
    ASSERT_TRUE(save_config(*a, file));
    const std::vector<uint8_t> before = read_bytes(file);

    // A file size limit makes the write fail part-way, as a full disk would.
    auto k = new_core();
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 100;
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring it makes
    // the oversized write fail with an error instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string why;
    const bool ok = save_config(*k, file, &why);
    // Limit and handler are restored right after the save, so the file reads that follow are not
    // limited.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(ok);
    EXPECT_NE(why.find("config.dat"), std::string::npos) << why;
    EXPECT_EQ(read_bytes(file), before);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1);

    std::string why2;
    EXPECT_FALSE(save_config(*k, dir / "no" / "such" / "config.dat", &why2));
    EXPECT_FALSE(why2.empty());
}

// Saving through a symlink writes its target: the link stays a link, and real.dat gets the new
// click_volume at block + 24.
TEST_F(ConfigFile, ALinkedConfigurationStaysALink) {
    const fs::path real = dir / "real.dat";
    auto k = new_core();
    ASSERT_TRUE(save_config(*k, real));
    fs::create_symlink(real, file);
    k->set_control(click_volume, 3);
    ASSERT_TRUE(save_config(*k, file));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(int32_at(read_bytes(real), block + 24), 3);
}

// A device node is written into, never replaced: renaming a file over it would destroy it.
TEST_F(ConfigFile, ADeviceIsWrittenIntoAndNeverReplaced) {
    const fs::path node = dir / "null";
    // Creating a character device usually needs root, so a failure here skips the test.
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no device nodes here (not root)";
    const fs::path link = dir / "null-link";
    fs::create_symlink(node, link);
    auto k = new_core();
    for (const fs::path& p : {node, link}) {
        std::string why;
        EXPECT_TRUE(save_config(*k, p, &why)) << why;
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status(node))) << p;
        EXPECT_TRUE(fs::is_symlink(link)) << p;
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    // Only the node and the link remain: no temporary file and no replacement.
    EXPECT_EQ(entries, 2);
}

// A FIFO, directly or through a link, gets the data and stays a FIFO.
TEST_F(ConfigFile, AFifoIsWrittenIntoAndNeverReplaced) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = dir / "fifo-link";
    fs::create_symlink(fifo, link);
    for (const fs::path& p : {fifo, link}) {
        // The reader is there first, so that the writer never waits and the test never hangs.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        std::string why;
        // replace_file is called directly with a string, so the exact bytes can be checked on the
        // reading end.
        EXPECT_TRUE(replace_file(p, "through the pipe", &why)) << why;
        char got[64] = {};
        const ssize_t n = ::read(reader, got, sizeof got);
        ::close(reader);
        // A failed read returns -1, which max turns into 0, so the comparison fails instead of
        // using -1 as a length.
        EXPECT_EQ(std::string(got, static_cast<size_t>(std::max<ssize_t>(n, 0))),
                  "through the pipe")
            << p;
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << p;
        EXPECT_TRUE(fs::is_symlink(link)) << p;
    }
}

// A folder at the path must make the save fail with a message mentioning the folder, and the
// folder must remain.
TEST_F(ConfigFile, AFolderIsNeverReplaced) {
    fs::create_directory(file);
    auto k = new_core();
    std::string why;
    EXPECT_FALSE(save_config(*k, file, &why));
    EXPECT_NE(why.find("folder"), std::string::npos) << why;
    EXPECT_TRUE(fs::is_directory(file));
}

// A FIFO named as the configuration would block the reader until someone writes into it.
TEST_F(ConfigFile, AFifoIsNotReadAsAConfiguration) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    auto k = new_core();
    // load_config runs on another thread, so a load that blocks opening the FIFO shows up as a
    // timeout instead of hanging the test.
    auto load = std::async(std::launch::async, [&] { return load_config(*k, tag_config, file); });
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Release the waiting reader with an empty write end, then report.
        const int w = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) ::close(w);
        load.wait();
        FAIL() << "configload waited for a writer";
    }
    EXPECT_EQ(load.get(), ConfigStatus::not_a_file);
}

// At start the program removes what a save killed half-way left behind: its own temporary
// files whose process is gone, and nothing else.
TEST_F(ConfigFile, StaleTemporaryFilesOfEndedProcessesAreRemoved) {
    // Forking a child that exits at once, then reaping it, gives a process id known to be gone;
    // the parent's and this process's ids serve as live ones.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const std::string alive = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());

    // Only names of the form .config.dat.<ended pid>.<number>.tmp are stale. Each other name
    // differs in one part: a live pid, a changed or missing field, trailing characters, another
    // base name, or no leading dot.
    const std::vector<std::string> stale = {".config.dat." + dead + ".0.tmp",
                                            ".config.dat." + dead + ".17.tmp"};
    const std::vector<std::string> others = {".config.dat." + alive + ".0.tmp",
                                             ".config.dat." + self + ".0.tmp",
                                             ".config.dat.x" + dead + ".0.tmp",
                                             ".config.dat." + dead + ".tmp",
                                             ".config.dat." + dead + ".0.tmp~",
                                             ".config.dat." + dead + ".0.x.tmp",
                                             ".first.~lng~." + dead + ".0.tmp",
                                             "config.dat." + dead + ".0.tmp",
                                             "config.dat"};
    for (const auto& n : stale) write_bytes(dir / n, {1, 2, 3});
    for (const auto& n : others) write_bytes(dir / n, {1, 2, 3});
    // Of the right name but no regular file: left alone.
    fs::create_directory(dir / (".config.dat." + dead + ".1.tmp"));
    fs::create_symlink(dir / "config.dat", dir / (".config.dat." + dead + ".2.tmp"));

    // Exactly the two stale regular files are removed; the directory and the symlink with stale
    // names are kept.
    EXPECT_EQ(remove_stale_temps(dir, "config.dat"), 2);
    for (const auto& n : stale) EXPECT_FALSE(fs::exists(dir / n)) << n;
    for (const auto& n : others) EXPECT_TRUE(fs::exists(dir / n)) << n;
    EXPECT_TRUE(fs::is_directory(dir / (".config.dat." + dead + ".1.tmp")));
    EXPECT_TRUE(fs::is_symlink(dir / (".config.dat." + dead + ".2.tmp")));
}

// Garbage with a valid header, and every truncation: nothing crashes, every control stays
// within its range and the shift within -4000..4000 Hz.
TEST_F(ConfigFile, GarbageAndTruncatedFilesAreHandled) {
    const std::vector<uint8_t> valid = default_file();
    auto k = new_core();
    // decode_config works on bytes in memory, so prefixes of 0, 7, 14, ... bytes below 1452 are
    // tried cheaply, and each must be too_short.
    for (size_t n = 0; n < valid.size(); n += 7)
        EXPECT_EQ(decode_config(*k, tag_config, {valid.data(), n}), ConfigStatus::too_short);

    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        // The 72 header bytes, identification and version, stay valid, so the random rest gets
        // through to value decoding.
        std::vector<uint8_t> f(valid.begin(), valid.begin() + 72);
        while (f.size() < config_size) f.push_back(static_cast<uint8_t>(rng()));
        // Odd rounds decode tag_config and even rounds tag_mixersel, so both classes see garbage.
        ASSERT_EQ(decode_config(*k, round % 2 ? tag_config : tag_mixersel, f), ConfigStatus::ok);
        for (int slot = 0; slot < preset_slots; ++slot) {
            recall_preset(*k, slot);
            const double hz = k->shift();
            ASSERT_TRUE(hz >= -4000.0 && hz <= 4000.0);
            // At most 16 characters of up to 3 UTF-8 bytes each bounds a decoded name at 48 bytes.
            ASSERT_LE(k->presets().name(slot).size(), 16u * 3);
            for (int id = 0; id < SettingsModel::count; ++id) {
                const SettingsModel& s = k->settings();
                if (s.kind(id) == ComponentKind::trackbar) {
                    ASSERT_TRUE(s.pos(id) >= s.minimum(id) && s.pos(id) <= s.maximum(id))
                        << s.name(id);
                }
                if (s.kind(id) == ComponentKind::radiogroup ||
                    s.kind(id) == ComponentKind::combobox) {
                    // Only the upper bound is checked, because -1 (no selection) is a valid index.
                    ASSERT_LT(s.item_index(id), static_cast<int>(s.items(id).size())) << s.name(id);
                }
            }
        }
        const ViewRecord v = k->view().record();
        // View fields decoded from garbage must land in the ranges the core accepts: preset 0..6,
        // view mode and filter view 0..2, tab 0..3.
        ASSERT_TRUE(v.current_preset >= 0 && v.current_preset <= 6);
        ASSERT_TRUE(v.view_mode >= 0 && v.view_mode <= 2 && v.filter_view >= 0 &&
                    v.filter_view <= 2);
        ASSERT_TRUE(v.open_tab >= 0 && v.open_tab <= 3);
    }
}

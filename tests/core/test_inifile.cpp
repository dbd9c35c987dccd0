/*
 * Exercises saving and loading the binary configuration file: round trips of every memory slot and
 * the view state, the byte layout, Windows-1252 preset names, damaged or unusable files, and how
 * saving treats links, devices, FIFOs and folders. Each test gets a fresh temporary directory from
 * the fixture and builds cores through newcore, which fills the combo box lists that stored
 * indices refer to. The byte helpers read and patch the file directly in little-endian order, so
 * tests can damage single fields and check where values land. The file is 72 + 92 + 7 * 184 = 1452
 * bytes long, which most size checks expect.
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

#include "audio/klangcore.h"
#include "settings/inifile.h"

using namespace ks;
namespace fs = std::filesystem;

namespace {

// File offsets: header 72 bytes, configuration block 92, then seven records of 184.
constexpr size_t block = 72;
// Start of the preset records, just after header and configuration block: 72 + 92 = 164.
constexpr size_t table = 164;
// Offset of a slot's record; for example slot 2 starts at 164 + 2 * 184 = 532, and the last of the
// seven records ends at 1452.
size_t recordat(int slot) {
    return table + 184 * static_cast<size_t>(slot);
}

// Whole file as bytes; a missing file gives an empty vector, because the stream just fails.
std::vector<uint8_t> readbytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates and overwrites the file with exactly the given bytes, so a test can spoil a saved file
// and hand it back to configload.
void writebytes(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Assembles four bytes least significant first, the file's integer order, then reinterprets them
// as signed so values such as -56 come back.
int32_t int32at(const std::vector<uint8_t>& b, size_t off) {
    return static_cast<int32_t>(uint32_t{b[off]} | uint32_t{b[off + 1]} << 8 |
                                uint32_t{b[off + 2]} << 16 | uint32_t{b[off + 3]} << 24);
}

// Writes the integer least significant byte first, matching int32at.
void putint32(std::vector<uint8_t>& b, size_t off, int32_t v) {
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Stores the double's bit pattern least significant byte first, so NaN and infinity can be planted
// exactly.
void putdouble(std::vector<uint8_t>& b, size_t off, double v) {
    const auto u = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) b[off + i] = static_cast<uint8_t>(u >> (8 * i));
}

// Selects the controls whose tag belongs to the preset storage class and whose kind holds a plain
// value; the round trip test sets and checks only these per slot.
bool presetcontrol(const tsettings& s, int id) {
    const ckind k = s.kind(id);
    return storageclass(s.tag(id)) == tag_preset &&
           (k == ckind::trackbar || k == ckind::checkbox || k == ckind::radiogroup);
}

// A value for a control that differs from control to control and from slot to slot.
int patternvalue(const tsettings& s, int id, int slot) {
    // Trackbars get min + (id * 7 + slot * 13 + 1) % span, which stays within the range; for
    // example id 2, slot 1 on 0..9 gives (14 + 13 + 1) % 10 = 8. Checkboxes alternate between 0
    // and 1, other kinds take an item index modulo the item count.
    switch (s.kind(id)) {
        case ckind::trackbar: {
            const int span = s.maximum(id) - s.minimum(id) + 1;
            return s.minimum(id) + (id * 7 + slot * 13 + 1) % span;
        }
        case ckind::checkbox:
            return (id + slot) % 2;
        default:
            return (id + slot) % static_cast<int>(s.items(id).size());
    }
}

// Fixture giving each test its own directory and the path config.dat inside it.
class Inifile : public ::testing::Test {
  protected:
    // mkdtemp replaces the six X characters in place, so tmpl then holds the created directory's
    // name.
    void SetUp() override {
        char tmpl[] = "/tmp/klangsieb-ini-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        file = dir / "config.dat";
    }
    // Removes the directory with everything a test left in it, including FIFOs, links and device
    // nodes.
    void TearDown() override { fs::remove_all(dir); }

    // Builds a core whose device and mixer combo boxes already hold items, so indices 0..2 of
    // ComboBox1 are selectable before loading.
    static std::unique_ptr<klangcore> newcore() {
        auto k = std::make_unique<klangcore>();
        // Device and mixer lines as the windows list them before the configuration is read.
        k->settings.setitems(ComboBox1, {"in 0", "in 1", "in 2"});
        // Three output lines, so the index 2 stored by the round trip test is in range.
        k->settings.setitems(ComboBox2, {"out 0", "out 1", "out 2"});
        k->settings.setitems(ComboBoxmixereingang, {"Mic", "Line", "CD"});
        k->settings.setitems(ComboBox3, {"Wave", "Synth"});
        // Ownership goes to the caller; the core is not shared between tests.
        return k;
    }

    // Writes a valid file holding the form's defaults and returns its bytes.
    std::vector<uint8_t> defaultfile() {
        // A core straight from newcore, so the file holds only default values; tests patch single
        // fields of it afterwards.
        auto k = newcore();
        EXPECT_TRUE(configsave(*k, file));
        return readbytes(file);
    }

    // Set in SetUp; file is dir / "config.dat".
    fs::path dir, file;
};

}  // namespace

// Fills all seven slots with different values, names and shift frequencies, sets the non-preset
// controls and the view, then checks that a second core reads everything back.
TEST_F(Inifile, WrittenFileReadsBackEveryMemoryConfigurationAndViewState) {
    auto a = newcore();
    tsettings& s = a->settings;
    for (int slot = 0; slot < presetslots; ++slot) {
        for (int id = 0; id < tsettings::count; ++id)
            if (presetcontrol(s, id)) s.set(id, patternvalue(s, id, slot));
        // The preset name is taken from the text of Edittaste when the slot is stored.
        s.settext(Edittaste, "Memory " + std::to_string(slot));
        // Slot values run from -3999.9 up to -3999.9 + 1234.5 * 6 = 3407.1, all inside the
        // -4000..4000 Hz range, so none is clamped.
        a->chain.shift.shiftfrequency.store(-3999.9 + 1234.5 * slot);
        presetstore(*a, slot);
    }
    s.set(fftglatt, 2);
    s.set(bgfarbe, 3);
    s.set(lighton, 1);
    s.set(Radiolevel, 1);
    s.set(ComboBox1, 2);
    s.set(CheckBox1, 1);
    s.set(TrackBardigaus, 9);
    s.set(ComboBox2, 1);
    s.set(TrackBar11, 0);
    s.set(ComboBoxmixereingang, 2);
    s.set(ComboBox3, 1);
    const tviewrecord view{1234, -56, 5, 2, 1, 2, 0x00123456};
    a->view.apply(view);

    // Saving must produce exactly 1452 bytes whatever the contents.
    ASSERT_TRUE(configsave(*a, file));
    EXPECT_EQ(fs::file_size(file), 1452u);

    auto b = newcore();
    // Both storage classes are loaded, since each reads only its own controls, as the
    // EachClassTouchesOnlyItsOwnControls test shows.
    EXPECT_EQ(configload(*b, tag_config, file), configstatus::ok);
    EXPECT_EQ(configload(*b, tag_mixersel, file), configstatus::ok);
    const tsettings& t = b->settings;
    EXPECT_EQ(t.itemindex(fftglatt), 2);
    EXPECT_EQ(t.itemindex(bgfarbe), 3);
    EXPECT_TRUE(t.checked(lighton));
    EXPECT_EQ(t.itemindex(Radiolevel), 1);
    EXPECT_EQ(t.itemindex(ComboBox1), 2);
    EXPECT_TRUE(t.checked(CheckBox1));
    EXPECT_EQ(t.pos(TrackBardigaus), 9);
    EXPECT_EQ(t.itemindex(ComboBox2), 1);
    EXPECT_EQ(t.pos(TrackBar11), 0);
    EXPECT_EQ(t.itemindex(ComboBoxmixereingang), 2);
    EXPECT_EQ(t.itemindex(ComboBox3), 1);
    EXPECT_EQ(b->view.record(), view);

    // Recalling a slot writes its stored values back into the controls and the shift frequency, so
    // each slot is checked right after its recall.
    for (int slot = 0; slot < presetslots; ++slot) {
        presetrecall(*b, slot);
        for (int id = 0; id < tsettings::count; ++id) {
            if (!presetcontrol(t, id)) continue;
            EXPECT_EQ(t.value(id), patternvalue(t, id, slot)) << t.name(id) << " slot " << slot;
        }
        EXPECT_DOUBLE_EQ(b->chain.shift.shiftfrequency.load(), -3999.9 + 1234.5 * slot);
        EXPECT_EQ(b->presets.name(slot), "Memory " + std::to_string(slot));
    }
    // Saving what was read gives the same file.
    const fs::path again = dir / "again.dat";
    // Decoding and encoding lose nothing for in-range values, so the second save must match the
    // first byte for byte.
    ASSERT_TRUE(configsave(*b, again));
    EXPECT_EQ(readbytes(again), readbytes(file));
}

// Where values land: the file format that existing files rely on.
TEST_F(Inifile, ValuesLandAtTheirPlacesInTheFile) {
    // One value is placed in slot 2 and in the configuration block, then each is looked up by its
    // absolute offset.
    auto k = newcore();
    tsettings& s = k->settings;
    s.set(hpfreq, 640);
    s.set(bf2breit, 17);
    s.set(TrackBar7, 9);
    s.set(TrackBar10, 25);  // disabled, but stored like any other
    s.set(TrackBar6, 987);
    s.set(hpein, 1);
    s.set(filtercharackt, 1);
    s.set(CheckBox10, 1);  // disabled
    s.set(CheckBox13, 1);  // disabled
    s.set(RadioGroup1, 4);
    s.set(CheckBox7, 1);
    k->chain.shift.shiftfrequency.store(-1234.5);
    presetstore(*k, 2);
    s.set(fftglatt, 3);
    s.set(ComboBox2, 2);
    s.set(TrackBar11, 7);
    s.set(ComboBox3, 1);
    k->view.apply({300, 200, 4, 3, 2, 1, 0x00C0FFEE});
    ASSERT_TRUE(configsave(*k, file));
    const std::vector<uint8_t> f = readbytes(file);
    ASSERT_EQ(f.size(), 1452u);

    EXPECT_EQ(f[0], 31);
    EXPECT_EQ(std::string(f.begin() + 1, f.begin() + 32), "Sonavik-Klangsieber config file");
    EXPECT_EQ(int32at(f, 68), 700);

    // An expected field: a label for the failure message, its absolute offset, its width and its
    // value.
    struct place {
        const char* what;
        size_t offset;
        int size;  // 1 byte or 4 (int32)
        int32_t value;
    };
    // Within a record, byte 0 is the name length, the int32 values start at offset 20 in control
    // order, the one-byte values at 144, and the shift frequency's double sits at 176, filling the
    // record to 184.
    const size_t r = recordat(2);
    // Unset fields show their defaults: TrackBardigaus reads 5, and the unselected ComboBox1 and
    // ComboBoxmixereingang read 255.
    const place places[] = {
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
    // One-byte fields compare the raw byte, so a stored 255 is checked as 255, not as -1.
    for (const place& p : places)
        EXPECT_EQ(p.size == 1 ? f[p.offset] : int32at(f, p.offset), p.value) << p.what;
    // The double is copied raw instead of read through putdouble's byte order, which only matches
    // on a little-endian host.
    double hz;
    std::memcpy(&hz, f.data() + r + 176, 8);  // little-endian machine
    EXPECT_EQ(hz, -1234.5);
}

// One preset name case: what is typed, what presets.name returns after loading, and the exact
// bytes expected in the record.
struct namecase {
    const char* typed;   // the text of Edittaste, UTF-8
    const char* stored;  // the name as it comes back
    std::vector<uint8_t> bytes;
};

// Runs the preset name test once for each namecase, with the fixture's temporary directory.
class PresetNames : public Inifile, public ::testing::WithParamInterface<namecase> {};

// Stores the typed name in slot 4, checks the record's length byte and name bytes, then loads into
// a fresh core and compares the name.
TEST_P(PresetNames, AreSixteenWindows1252Characters) {
    const namecase& c = GetParam();
    auto k = newcore();
    k->settings.settext(Edittaste, c.typed);
    presetstore(*k, 4);
    ASSERT_TRUE(configsave(*k, file));
    const std::vector<uint8_t> f = readbytes(file);
    const size_t r = recordat(4);
    // The length byte at the start of the record equals the number of encoded characters, not the
    // UTF-8 byte count.
    ASSERT_EQ(f[r], c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + r + 1, f.begin() + r + 1 + f[r]), c.bytes);

    auto b = newcore();
    // A marker text set before loading shows whether loading or recall writes into Edittaste.
    b->settings.settext(Edittaste, "unchanged");
    ASSERT_EQ(configload(*b, tag_config, file), configstatus::ok);
    EXPECT_EQ(b->presets.name(4), c.stored);
    presetrecall(*b, 4);
    EXPECT_EQ(b->settings.text(Edittaste), "unchanged");  // recall leaves the name alone
}

// The cases cover an empty name, plain ASCII, cutting at 16 characters, two-byte UTF-8 letters
// that still fit 16, and characters with and without a Windows-1252 byte.
INSTANTIATE_TEST_SUITE_P(
    Inifile, PresetNames,
    ::testing::Values(
        namecase{"", "", {}},
        namecase{"Kurzwelle 49 m",
                 "Kurzwelle 49 m",
                 {'K', 'u', 'r', 'z', 'w', 'e', 'l', 'l', 'e', ' ', '4', '9', ' ', 'm'}},
        // 20 characters are cut to 16.
        namecase{"ABCDEFGHIJKLMNOPQRST",
                 "ABCDEFGHIJKLMNOP",
                 {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}},
        // Umlauts are one byte each, so 16 of them fit although their UTF-8 is 32 bytes.
        namecase{"ÄÖÜäöüßÄÖÜäöüßÄÖÜ",
                 "ÄÖÜäöüßÄÖÜäöüßÄÖ",
                 {0xC4, 0xD6, 0xDC, 0xE4, 0xF6, 0xFC, 0xDF, 0xC4, 0xD6, 0xDC, 0xE4, 0xF6, 0xFC,
                  0xDF, 0xC4, 0xD6}},
        // The euro sign has its own byte; Cyrillic has none and becomes '?'.
        namecase{"€ 5 Ж", "€ 5 ?", {0x80, ' ', '5', ' ', '?'}}));

// Plants a name written in Windows-1252 directly into slot 1 of a default file and checks that it
// comes back as UTF-8.
TEST_F(Inifile, NamesFromOlderFilesAreWindows1252) {
    std::vector<uint8_t> f = defaultfile();
    const size_t r = recordat(1);
    const uint8_t name[] = {'H',  'a', 'm',  'b', 'u', 'r', 'g', ' ',
                            0x96, ' ', 0x84, 'P', 'o', 'p', 0x93};
    // Fifteen name bytes, so the length byte is 15.
    f[r] = sizeof name;
    std::memcpy(f.data() + r + 1, name, sizeof name);
    // A length above 16 would read past the 16 name bytes into the values; the loaded name is cut
    // to 16 characters.
    f[recordat(2)] = 200;  // a damaged length is kept to 16
    writebytes(file, f);
    auto k = newcore();
    ASSERT_EQ(configload(*k, tag_config, file), configstatus::ok);
    EXPECT_EQ(k->presets.name(1), "Hamburg – „Pop“");
    EXPECT_EQ(k->presets.name(2).size(), 16u);
}

// Saves two combo boxes without selection, then plants 255 into one-byte radio group fields; combo
// boxes read 255 as no selection, radio groups as their last item.
TEST_F(Inifile, NoSelectionIs255AndA255RadioGroupTakesItsLastItem) {
    auto a = newcore();
    // -1 is the no-selection index; the file keeps it as the byte 255.
    a->settings.set(ComboBox1, -1);
    a->settings.set(ComboBox3, -1);
    ASSERT_TRUE(configsave(*a, file));
    std::vector<uint8_t> f = readbytes(file);
    EXPECT_EQ(f[block + 10], 255);    // ComboBox1
    EXPECT_EQ(f[block + 1], 255);     // ComboBox3
    // fftglatt loads as index 3, its last item.
    f[block + 6] = 255;               // fftglatt
    f[recordat(0) + 144 + 19] = 255;  // RadioGroup1
    f[recordat(0) + 144 + 3] = 255;   // filtercharackt
    writebytes(file, f);

    auto b = newcore();
    // Selections set before loading show that loading really clears them to -1.
    b->settings.set(ComboBox1, 1);
    b->settings.set(ComboBox3, 1);
    ASSERT_EQ(configload(*b, tag_config, file), configstatus::ok);
    ASSERT_EQ(configload(*b, tag_mixersel, file), configstatus::ok);
    presetrecall(*b, 0);
    EXPECT_EQ(b->settings.itemindex(ComboBox1), -1);
    EXPECT_EQ(b->settings.itemindex(ComboBox3), -1);
    EXPECT_EQ(b->settings.itemindex(fftglatt), 3);
    EXPECT_EQ(b->settings.itemindex(RadioGroup1), 4);
    EXPECT_EQ(b->settings.itemindex(filtercharackt), 1);
}

// Loads the same file once per storage class into separate cores and checks that each class leaves
// the other's controls at the defaults.
TEST_F(Inifile, EachClassTouchesOnlyItsOwnControls) {
    auto a = newcore();
    a->settings.set(TrackBardigaus, 8);
    a->settings.set(ComboBox3, 1);
    a->view.apply({10, 20, 3, 1, 1, 1, 0x00FF0000});
    ASSERT_TRUE(configsave(*a, file));

    // tag_mixersel brings ComboBox3 but leaves TrackBardigaus at its default 5 and the view at its
    // defaults.
    auto b = newcore();
    ASSERT_EQ(configload(*b, tag_mixersel, file), configstatus::ok);
    EXPECT_EQ(b->settings.itemindex(ComboBox3), 1);
    EXPECT_EQ(b->settings.pos(TrackBardigaus), 5);
    EXPECT_EQ(b->view.record(), tviewrecord{});

    // tag_config brings TrackBardigaus and the view, while ComboBox3 keeps its unselected default.
    auto c = newcore();
    ASSERT_EQ(configload(*c, tag_config, file), configstatus::ok);
    EXPECT_EQ(c->settings.itemindex(ComboBox3), -1);
    EXPECT_EQ(c->settings.pos(TrackBardigaus), 8);
    EXPECT_EQ(c->view.record().currentpreset, 3);
}

// Recall keeps the ranges the receiving controls have; a stored 60 on a 1..100 range lands on a
// core whose TrackBar3 ends at 21 and is clamped to 21.
TEST_F(Inifile, RecallKeepsTheRangesSoAnAbsoluteWidthComesBackAs21) {
    auto k = newcore();
    tsettings& s = k->settings;
    // Not ready, so changing the range and values only changes the controls.
    s.setready(false);
    s.setrange(TrackBar3, 1, 100);  // absolute width of FIR band 1
    s.set(CheckBox18, 1);
    s.set(TrackBar3, 60);
    presetstore(*k, 3);
    ASSERT_TRUE(configsave(*k, file));

    // A fresh core, whose TrackBar3 has the default maximum 21 that the checks expect.
    auto b = newcore();
    b->settings.setready(false);
    ASSERT_EQ(configload(*b, tag_config, file), configstatus::ok);
    presetrecall(*b, 3);
    EXPECT_TRUE(b->settings.checked(CheckBox18));
    EXPECT_EQ(b->settings.maximum(TrackBar3), 21);
    EXPECT_EQ(b->settings.pos(TrackBar3), 21);
}

// While the settings are not ready, recall changes the controls but must not rebuild the audio
// chain.
TEST_F(Inifile, RecallWhileNotReadyChangesOnlyTheControls) {
    auto k = newcore();
    k->settings.set(hpfreq, 700);
    k->settings.set(Tpein, 1);
    presetstore(*k, 6);
    k->settings.set(hpfreq, 500);
    k->settings.set(Tpein, 0);
    // The changed values differ from the stored ones, so recall has something to restore.
    k->settings.setready(false);
    // rebuilds counts rebuilds of the chain; an unchanged count shows that none happened.
    const int before = k->rebuilds;
    presetrecall(*k, 6);
    EXPECT_EQ(k->rebuilds, before);
    EXPECT_EQ(k->settings.pos(hpfreq), 700);
    EXPECT_TRUE(k->settings.checked(Tpein));
}

// One unusable file case: a label used for the test's name, the status configload must return, and
// a function that damages the saved bytes or the path.
struct badfile {
    const char* what;
    configstatus status;
    // Gets the saved bytes and the path; cases that need not change the bytes only change the
    // path.
    void (*spoil)(std::vector<uint8_t>& f, const fs::path& file);
};

// Runs the unusable file test once per badfile case.
class UnusableFiles : public Inifile, public ::testing::WithParamInterface<badfile> {};

// Whatever the failure, loading must leave the defaults, empty names and every memory holding the
// present state instead of the file's.
TEST_P(UnusableFiles, LeaveEverythingAtTheDefaults) {
    // A file full of non-default values, then spoilt.
    {
        // Inner scope so the saving core is gone before the spoilt file is loaded.
        auto a = newcore();
        a->settings.set(hpfreq, 900);
        a->settings.set(fftglatt, 2);
        a->settings.set(ComboBox3, 1);
        a->settings.settext(Edittaste, "Stored");
        presetstore(*a, 3);
        a->view.apply({5, 6, 2, 3, 2, 2, 0x00010203});
        ASSERT_TRUE(configsave(*a, file));
    }
    // Bytes of the good file, handed to the spoil function to change and write back.
    std::vector<uint8_t> f = readbytes(file);
    GetParam().spoil(f, file);

    // A fresh core whose hpfreq of 640 is the present state that a failed load puts into every
    // slot.
    auto k = newcore();
    k->settings.set(hpfreq, 640);  // the present state that every memory becomes
    // Both classes must report the same status for the same spoilt file.
    EXPECT_EQ(configload(*k, tag_config, file), GetParam().status);
    EXPECT_EQ(configload(*k, tag_mixersel, file), GetParam().status);
    EXPECT_EQ(k->settings.itemindex(fftglatt), 0);
    EXPECT_EQ(k->settings.itemindex(ComboBox3), -1);
    EXPECT_EQ(k->view.record(), tviewrecord{});
    // hpfreq is moved to 20 before each recall, so reading 640 afterwards proves the slot held the
    // present state.
    for (int slot = 0; slot < presetslots; ++slot) {
        EXPECT_EQ(k->presets.name(slot), "");
        // Any value but 640 works here; 20 is inside hpfreq's range.
        k->settings.set(hpfreq, 20);
        presetrecall(*k, slot);
        EXPECT_EQ(k->settings.pos(hpfreq), 640) << "slot " << slot;
    }
}

// Each case gets a readable test name built from its label.
INSTANTIATE_TEST_SUITE_P(
    Inifile, UnusableFiles,
    ::testing::Values(
        badfile{"missing", configstatus::missing,
                [](std::vector<uint8_t>&, const fs::path& p) { fs::remove(p); }},
        badfile{"empty", configstatus::tooshort,
                [](std::vector<uint8_t>& f, const fs::path& p) { f.clear(), writebytes(p, f); }},
        badfile{"short", configstatus::tooshort,
                [](std::vector<uint8_t>& f, const fs::path& p) { f.pop_back(), writebytes(p, f); }},
        badfile{"identification in other case", configstatus::wrongident,
                [](std::vector<uint8_t>& f, const fs::path& p) { f[1] = 's', writebytes(p, f); }},
        badfile{"identification length", configstatus::wrongident,
                [](std::vector<uint8_t>& f, const fs::path& p) { f[0] = 30, writebytes(p, f); }},
        badfile{"version 600", configstatus::wrongversion,
                [](std::vector<uint8_t>& f, const fs::path& p) {
                    // A valid 1452-byte file whose version field at offset 68 holds 600 instead of
                    // 700.
                    putint32(f, 68, 600), writebytes(p, f);
                }},
        badfile{"a folder", configstatus::notafile,
                [](std::vector<uint8_t>&, const fs::path& p) {
                    // A folder in place of the file must be told apart from a missing or short
                    // one.
                    fs::remove(p), fs::create_directory(p);
                }}),
    [](const auto& info) {
        // Test names may only hold letters, digits and underscores, so every other character
        // becomes '_'.
        std::string n = info.param.what;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// Bytes past 1452 are ignored, so a longer file still loads.
TEST_F(Inifile, ALongerFileIsReadForItsFirst1452Bytes) {
    auto a = newcore();
    a->settings.set(TrackBar11, 2);
    ASSERT_TRUE(configsave(*a, file));
    std::vector<uint8_t> f = readbytes(file);
    // Pads to 4000 bytes with 0xAA; reading them as values would show up as wrong positions.
    f.resize(4000, 0xAA);
    writebytes(file, f);
    auto b = newcore();
    EXPECT_EQ(configload(*b, tag_config, file), configstatus::ok);
    EXPECT_EQ(b->settings.pos(TrackBar11), 2);
}

// Plants out-of-range values into a default file and checks each field's fallback: clamping for
// trackbars and the shift frequency, zero for non-finite shifts and out-of-range view fields.
TEST_F(Inifile, DamagedValuesAreKeptInTheirRanges) {
    std::vector<uint8_t> f = defaultfile();
    // One shift per slot, paired by index with expect.
    const double shifts[presetslots] = {std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity(),
                                        1e9,
                                        -5000.0,
                                        123.4,
                                        -4000.0,
                                        0.1};
    // NaN and infinity become 0, 1e9 and -5000 are clamped to 4000 and -4000, and in-range values
    // are kept.
    const double expect[presetslots] = {0.0, 0.0, 4000.0, -4000.0, 123.4, -4000.0, 0.1};
    // Even slots get INT32_MAX and odd slots INT32_MIN for hpfreq, which come back as its bounds
    // 1000 and 20.
    for (int slot = 0; slot < presetslots; ++slot) {
        putdouble(f, recordat(slot) + 176, shifts[slot]);
        putint32(f, recordat(slot) + 20, slot % 2 ? INT32_MIN : INT32_MAX);  // hpfreq
    }
    // Below TrackBardigaus's range, so it is clamped to 0.
    putint32(f, block + 20, -77);                               // TrackBardigaus
    // Beyond slots 0..6; out-of-range view fields fall back to 0 instead of being clamped.
    putint32(f, block + 72, 9);                                 // current preset
    putint32(f, block + 76, -1);                                // open tab
    putint32(f, block + 80, 3);                                 // view mode
    putint32(f, block + 84, 100);                               // filter view
    putint32(f, block + 88, static_cast<int32_t>(0xFF112233));  // user colour
    writebytes(file, f);

    auto k = newcore();
    ASSERT_EQ(configload(*k, tag_config, file), configstatus::ok);
    EXPECT_EQ(k->settings.pos(TrackBardigaus), 0);
    // The colour keeps only its lower 24 bits: 0xFF112233 becomes 0x00112233; window position
    // comes from the default file.
    EXPECT_EQ(k->view.record(), (tviewrecord{0, 0, 0, 0, 0, 0, 0x00112233}));
    for (int slot = 0; slot < presetslots; ++slot) {
        presetrecall(*k, slot);
        EXPECT_DOUBLE_EQ(k->chain.shift.shiftfrequency.load(), expect[slot]) << "slot " << slot;
        // Slot 0 is even, so it got INT32_MAX and reads 1000.
        EXPECT_EQ(k->settings.pos(hpfreq), slot % 2 ? 20 : 1000);
    }
}

// The windows hand over what only they hold through the view interface.
TEST_F(Inifile, ViewStateGoesThroughTheWindowsInterface) {
    struct windowsview : tviewio {
        int left = 1700, top = -20, tab = 2;
        tviewrecord got{};
        // The base call gives the view state's record; only the window fields are replaced.
        tviewrecord viewget(const tviewstate& v) override {
            tviewrecord r = tviewio::viewget(v);
            r.windowleft = left;
            r.windowtop = top;
            r.opentab = tab;
            return r;
        }
        // The base call still updates the view state, so viewmode and currentpreset can be checked
        // on the core.
        void viewset(tviewstate& v, const tviewrecord& r) override {
            tviewio::viewset(v, r);
            got = r;
        }
    };
    // Stays alive while the core points at it through setviewio.
    windowsview gui;
    auto a = newcore();
    a->presets.setviewio(&gui);
    // These two come from the core's view state, the window fields from the interface.
    a->view.viewmode.store(2);
    a->view.currentpreset.store(6);
    ASSERT_TRUE(configsave(*a, file));

    windowsview gui2;
    auto b = newcore();
    b->presets.setviewio(&gui2);
    ASSERT_EQ(configload(*b, tag_config, file), configstatus::ok);
    // In field order: window left, window top, current preset, open tab, view mode, filter view,
    // colour.
    EXPECT_EQ(gui2.got, (tviewrecord{1700, -20, 6, 2, 2, 0, 0x00808080}));
    EXPECT_EQ(b->view.viewmode.load(), 2);
    EXPECT_EQ(b->view.currentpreset.load(), 6);
    // Without an interface, loading writes the window position into the view state itself.
    b->presets.setviewio(nullptr);  // back to the plain view state
    ASSERT_EQ(configload(*b, tag_config, file), configstatus::ok);
    EXPECT_EQ(b->view.windowleft, 1700);
}

// A longer, read-and-write-only file is replaced by a 1452-byte one that keeps its permissions,
// with no temporary file left in the directory.
TEST_F(Inifile, SavingReplacesTheOldFileAndLeavesNoTemporaryFile) {
    // 3000 bytes, so a save that only overwrote the start would leave a longer file.
    writebytes(file, std::vector<uint8_t>(3000, 'x'));
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    auto k = newcore();
    ASSERT_TRUE(configsave(*k, file));
    // Replaced, not just overwritten: the old tail is gone.
    EXPECT_EQ(fs::file_size(file), 1452u);
    // The old mode is carried over to the new file.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1);
}

// A save that fails half-way returns false with a message naming the file, leaves the old file
// byte for byte and removes its temporary file.
TEST_F(Inifile, AFailedWriteLeavesTheOldFileAsItWas) {
    auto a = newcore();
    a->settings.set(hpfreq, 777);
    presetstore(*a, 0);
    ASSERT_TRUE(configsave(*a, file));
    const std::vector<uint8_t> before = readbytes(file);

    // A file size limit makes the write fail part-way, as a full disk would.
    auto k = newcore();
    // The current limit is kept so it can be put back right after the save.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 100;
    // Exceeding the size limit raises SIGXFSZ, which would end the process; ignored, the write
    // fails with an error instead.
    const auto oldsig = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string why;
    const bool ok = configsave(*k, file, &why);
    // Limit and handler are restored before any check, so a failing expectation runs without them.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldsig);

    EXPECT_FALSE(ok);
    EXPECT_NE(why.find("config.dat"), std::string::npos) << why;
    EXPECT_EQ(readbytes(file), before);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1);

    std::string why2;
    // A path whose folders don't exist also fails with a message.
    EXPECT_FALSE(configsave(*k, dir / "no" / "such" / "config.dat", &why2));
    EXPECT_FALSE(why2.empty());
}

// Saving through a symbolic link writes the file it points at, and the link stays a link.
TEST_F(Inifile, ALinkedConfigurationStaysALink) {
    const fs::path real = dir / "real.dat";
    auto k = newcore();
    ASSERT_TRUE(configsave(*k, real));
    // The configuration path becomes a link to the file saved just before.
    fs::create_symlink(real, file);
    k->settings.set(TrackBar11, 3);
    ASSERT_TRUE(configsave(*k, file));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(int32at(readbytes(real), block + 24), 3);
}

// A device node is written into, never replaced: renaming a file over it would destroy it.
TEST_F(Inifile, ADeviceIsWrittenIntoAndNeverReplaced) {
    // Saving to a character device, directly or through a link, must write into it and keep node
    // and link in place.
    const fs::path node = dir / "null";
    // Creating device nodes needs privileges, so without them the test is skipped.
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no device nodes here (not root)";
    const fs::path link = dir / "null-link";
    fs::create_symlink(node, link);
    auto k = newcore();
    // The node itself, then the link pointing at it.
    for (const fs::path& p : {node, link}) {
        std::string why;
        EXPECT_TRUE(configsave(*k, p, &why)) << why;
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status(node))) << p;
        EXPECT_TRUE(fs::is_symlink(link)) << p;
    }
    // Only node and link: no temporary file was left beside them.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 2);
}

// A FIFO, directly or through a link, gets the data and stays a FIFO.
TEST_F(Inifile, AFifoIsWrittenIntoAndNeverReplaced) {
    // replacefile writes into a FIFO, directly or through a link, instead of putting a new file in
    // its place.
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = dir / "fifo-link";
    fs::create_symlink(fifo, link);
    for (const fs::path& p : {fifo, link}) {
        // The reader is there first, so that the writer never waits and the test never hangs.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // O_NONBLOCK lets the read end open without a writer.
        ASSERT_GE(reader, 0);
        std::string why;
        // Writes through the given path; the reader opened first lets the write end open without
        // waiting.
        EXPECT_TRUE(replacefile(p, "through the pipe", &why)) << why;
        char got[64] = {};
        // Reads at most 64 bytes; a failed read returns -1, which the check below turns into an
        // empty string.
        const ssize_t n = ::read(reader, got, sizeof got);
        ::close(reader);
        // Data sent through the link must reach the FIFO's reader as well.
        EXPECT_EQ(std::string(got, static_cast<size_t>(std::max<ssize_t>(n, 0))),
                  "through the pipe")
            << p;
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << p;
        EXPECT_TRUE(fs::is_symlink(link)) << p;
    }
}

// Saving refuses a folder at the configuration path, says so, and leaves it standing.
TEST_F(Inifile, AFolderIsNeverReplaced) {
    fs::create_directory(file);
    auto k = newcore();
    std::string why;
    EXPECT_FALSE(configsave(*k, file, &why));
    EXPECT_NE(why.find("folder"), std::string::npos) << why;
    EXPECT_TRUE(fs::is_directory(file));
}

// A FIFO named as the configuration would block the reader until someone writes into it.
TEST_F(Inifile, AFifoIsNotReadAsAConfiguration) {
    // A FIFO at the configuration path: opening it for reading would wait for a writer.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    auto k = newcore();
    // Runs the load on its own thread so that a blocking open cannot hang the test.
    auto load = std::async(std::launch::async, [&] { return configload(*k, tag_config, file); });
    // Ten seconds to return; a load that doesn't look at the file type would still be waiting.
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Release the waiting reader with an empty write end, then report.
        const int w = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Closing the write end gives the waiting reader end of file, so its thread returns.
        if (w >= 0) ::close(w);
        // Waits for the thread before failing, so the future's destructor doesn't block on it.
        load.wait();
        FAIL() << "configload waited for a writer";
    }
    EXPECT_EQ(load.get(), configstatus::notafile);
}

// At start the program removes what a save killed half-way left behind: its own temporary
// files whose process is gone, and nothing else.
TEST_F(Inifile, StaleTemporaryFilesOfEndedProcessesAreRemoved) {
    // A child that ends at once gives the number of a process that no longer exists.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // Reaped by waitpid, so no process has this number while the test runs.
    const std::string dead = std::to_string(child);
    const std::string alive = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());

    // Temporary names are ".config.dat.<process>.<counter>.tmp"; both of these belong to the ended
    // child and must go.
    const std::vector<std::string> stale = {".config.dat." + dead + ".0.tmp",
                                            ".config.dat." + dead + ".17.tmp"};
    // Kept: live processes (parent and self), a wrong process field, a missing counter, a trailing
    // character, an extra field, another base name, no leading dot, and the configuration itself.
    const std::vector<std::string> others = {".config.dat." + alive + ".0.tmp",
                                             ".config.dat." + self + ".0.tmp",
                                             ".config.dat.x" + dead + ".0.tmp",
                                             ".config.dat." + dead + ".tmp",
                                             ".config.dat." + dead + ".0.tmp~",
                                             ".config.dat." + dead + ".0.x.tmp",
                                             ".first.~lng~." + dead + ".0.tmp",
                                             "config.dat." + dead + ".0.tmp",
                                             "config.dat"};
    // Three bytes each; only the name and type decide removal, not the contents.
    for (const auto& n : stale) writebytes(dir / n, {1, 2, 3});
    for (const auto& n : others) writebytes(dir / n, {1, 2, 3});
    // Of the right name but no regular file: left alone.
    fs::create_directory(dir / (".config.dat." + dead + ".1.tmp"));
    // Also named like a stale temporary file, but a link; removal would hit the link, not the file
    // it points at.
    fs::create_symlink(dir / "config.dat", dir / (".config.dat." + dead + ".2.tmp"));

    // Returns how many files it removed: exactly the two stale ones.
    EXPECT_EQ(removestaletemps(dir, "config.dat"), 2);
    for (const auto& n : stale) EXPECT_FALSE(fs::exists(dir / n)) << n;
    for (const auto& n : others) EXPECT_TRUE(fs::exists(dir / n)) << n;
    EXPECT_TRUE(fs::is_directory(dir / (".config.dat." + dead + ".1.tmp")));
    EXPECT_TRUE(fs::is_symlink(dir / (".config.dat." + dead + ".2.tmp")));
}

// Garbage with a valid header, and every truncation: nothing crashes, every control stays
// within its range and the shift within -4000..4000 Hz.
TEST_F(Inifile, GarbageAndTruncatedFilesAreHandled) {
    // A valid default file; its prefixes and header are the base of the checks below.
    const std::vector<uint8_t> valid = defaultfile();
    auto k = newcore();
    // Every prefix shorter than the full file, in steps of 7 from 0 up to 1449 bytes, must be
    // reported too short.
    for (size_t n = 0; n < valid.size(); n += 7)
        EXPECT_EQ(configdecode(*k, tag_config, {valid.data(), n}), configstatus::tooshort);

    // Fixed seed, so every run checks the same 200 files.
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        // Keeps the valid 72-byte header and fills the rest with random bytes up to the file size.
        std::vector<uint8_t> f(valid.begin(), valid.begin() + 72);
        while (f.size() < configsize) f.push_back(static_cast<uint8_t>(rng()));
        // Alternates between the two storage classes; each file passes the header checks and must
        // decode.
        ASSERT_EQ(configdecode(*k, round % 2 ? tag_config : tag_mixersel, f), configstatus::ok);
        for (int slot = 0; slot < presetslots; ++slot) {
            presetrecall(*k, slot);
            const double hz = k->chain.shift.shiftfrequency.load();
            ASSERT_TRUE(hz >= -4000.0 && hz <= 4000.0);
            // Sixteen Windows-1252 characters take at most three UTF-8 bytes each, so a name never
            // exceeds 48 bytes.
            ASSERT_LE(k->presets.name(slot).size(), 16u * 3);
            for (int id = 0; id < tsettings::count; ++id) {
                const tsettings& s = k->settings;
                if (s.kind(id) == ckind::trackbar) {
                    ASSERT_TRUE(s.pos(id) >= s.minimum(id) && s.pos(id) <= s.maximum(id))
                        << s.name(id);
                }
                // Only the upper bound is checked, so -1 for no selection is allowed.
                if (s.kind(id) == ckind::radiogroup || s.kind(id) == ckind::combobox) {
                    ASSERT_LT(s.itemindex(id), static_cast<int>(s.items(id).size())) << s.name(id);
                }
            }
        }
        const tviewrecord v = k->view.record();
        // Random view fields must end up within their ranges: slots 0..6, modes 0..2, tabs 0..3.
        ASSERT_TRUE(v.currentpreset >= 0 && v.currentpreset <= 6);
        ASSERT_TRUE(v.viewmode >= 0 && v.viewmode <= 2 && v.filterview >= 0 && v.filterview <= 2);
        ASSERT_TRUE(v.opentab >= 0 && v.opentab <= 3);
    }
}

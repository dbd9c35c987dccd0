/*
 * Tests the extended settings file, klangsieb.conf. encode_settings_file turns a Presets into
 * text, and decode_settings_file reads text back into a Presets. While reading, decode adds a note
 * for each questionable line, giving the file name and line number, and keeps lines it cannot
 * place in kept_settings so they are written back. Other tests go through ProgramCore's memories
 * and the start-up order: load_config with tag_config, then load_extended_settings, then
 * load_config with tag_mixersel. They also check that the low-delay switch lives only before the
 * first section, and how saving and loading touch the disk. Each disk test works in its own
 * temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "controller/program_core.h"
#include "settings/config_file.h"
#include "settings/settings_file.h"

using namespace ks;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. If the file cannot be opened, the iterators meet the end at
// once and the result is an empty string.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& p, const std::string& s) {
    // The temporary stream opens, writes and closes within this one statement, so the file is
    // complete before the code that follows reads it.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

// Gives each test a fresh folder under the system's temporary folder. The process id and the test
// name in the path keep parallel runs and separate tests apart. Anything left over from an earlier
// run is removed before the folder is created.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("ks-settings-file-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    // The destructor also runs when an ASSERT ends the test early, so nothing is left on disk.
    ~TempDir() { fs::remove_all(path); }
};

// True if any note contains part as a substring. A case can then name only the distinctive part of
// a longer message.
bool has_note(const std::vector<std::string>& notes, const std::string& part) {
    for (const std::string& n : notes)
        if (n.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

// Every memory gets different values: spectral_on alternates 0 and 1, and the reduction is 5 plus
// the slot. A slot read into the wrong memory would therefore show. Three unknown lines are added:
// one before any section, one in a memory section and one in a foreign section.
TEST(SettingsFile, EveryMemoryAndUnknownLinesSurviveAWriteAndARead) {
    Presets written;
    for (int slot = 0; slot < preset_slots; ++slot) {
        written.set_extended(slot, spectral_on, slot % 2);
        written.set_extended(slot, spectral_reduction_db, 5 + slot);
    }
    written.set_name(3, "Rundfunk");
    written.kept_settings = {
        {"", "future.key = 7"}, {"memory 2", "future.stage = on"}, {"plugins", "x = y"}};
    const std::string text = encode_settings_file(written);

    Presets read;
    std::vector<std::string> notes;
    decode_settings_file(read, text, "klangsieb.conf", notes);
    for (int slot = 0; slot < preset_slots; ++slot)
        for (int id = 0; id < extended_count; ++id)
            EXPECT_EQ(read.extended(slot, id), written.extended(slot, id)) << slot << " " << id;
    // Unknown lines come back in file order, each with its section. An empty section means the
    // line stood before the first section.
    ASSERT_EQ(read.kept_settings.size(), 3u);
    EXPECT_EQ(read.kept_settings[0].section, "");
    EXPECT_EQ(read.kept_settings[1].section, "memory 2");
    EXPECT_EQ(read.kept_settings[2].line, "x = y");
    // Written back unchanged: a second round gives the same text (the names, which only
    // comment the sections, come from config.dat).
    read.set_name(3, "Rundfunk");
    EXPECT_EQ(encode_settings_file(read), text);
    // A memory's name is written as a comment line right after its section header.
    EXPECT_NE(text.find("[memory 3]\n# Rundfunk\n"), std::string::npos);
}

// Each line a user may write, and what reading it does to memory 0 and the notes.
TEST(SettingsFile, ReadsLeniently) {
    struct Case {
        const char* text;
        int reduction_db;  // memory 0's nr.spectral.db afterwards
        const char* note;  // part of a note, or "" for none
        size_t kept;       // lines kept for writing back
    };
    // The reduction's default. Memory 0 keeps it when the line is skipped or is only a comment.
    const int def = extended_info(spectral_reduction_db).def;
    const Case cases[] = {
        {"nr.spectral.db = 20\n", 20, "", 0},
        {"  NR.Spectral.DB=21 \r\n", 21, "", 0},
        {"\xEF\xBB\xBFnr.spectral.db = 22 # my choice\n", 22, "", 0},
        {"nr.spectral.db = 22dB\n", 22, "", 0},
        {"# nr.spectral.db = 20\n; also a comment\n\n", def, "", 0},
        {"nr.spectral.db = 99\n", 30, "klangsieb.conf:1: nr.spectral.db = 99 is outside", 0},
        {"nr.spectral.db = -1e300\n", 3, "outside the range 3..30 dB; 3 used", 0},
        {"nr.spectral.db = loud\n", def, "takes a whole number 3..30 dB, not 'loud'", 0},
        {"nr.spectral.db = 12.5\n", def, "not '12.5'", 0},
        {"\n\nnew.stage = on\n", def, "klangsieb.conf:3: unknown key 'new.stage'; kept", 1},
        {"just words\n", def, "is not 'key = value'; skipped", 0},
        {"[other]\nnr.spectral.db = 9\n", def, "unknown section [other]", 1},
        {"[memory 9]\nnr.spectral.db = 9\n", def, "unknown section [memory 9]", 1},
        {"[memory 1]\nnr.spectral.db = 9\n[memory 0]\nnr.spectral.db = 8\n", 8, "", 0},
        {"[memory\nnr.spectral.db = 9\n", 9, "is not a section", 0},
    };
    for (const Case& c : cases) {
        Presets p;
        std::vector<std::string> notes;
        decode_settings_file(p, c.text, "klangsieb.conf", notes);
        EXPECT_EQ(p.extended(0, spectral_reduction_db), c.reduction_db) << c.text;
        // A message streamed into EXPECT_TRUE is only evaluated when the check fails.
        // notes.front() is therefore only read when notes is not empty.
        if (*c.note == '\0')
            EXPECT_TRUE(notes.empty()) << c.text << ": " << notes.front();
        else
            EXPECT_TRUE(has_note(notes, c.note)) << c.text << ": " << notes.size();
        EXPECT_EQ(p.kept_settings.size(), c.kept) << c.text;
    }
}

// store_preset and recall_preset are the path a memory button takes.
TEST(SettingsFile, AMemoryButtonRecallsItsExtendedSettings) {
    auto k = std::make_unique<ProgramCore>();
    k->hold_rebuilds(false);
    k->set_extended(spectral_on, 1);
    k->set_extended(spectral_reduction_db, 24);
    store_preset(*k, 4);
    k->set_extended(spectral_on, 0);
    k->set_extended(spectral_reduction_db, 6);
    const int before = k->rebuilds();
    // While rebuilds are held the settings are not ready, so the recall only sets values.
    k->hold_rebuilds(true);
    recall_preset(*k, 4);
    // Releasing the hold does not rebuild by itself; the count is still the one taken before.
    k->hold_rebuilds(false);
    EXPECT_EQ(k->rebuilds(), before) << "no rebuild while the settings are not ready";
    EXPECT_TRUE(k->settings().extended.on(spectral_on));
    EXPECT_EQ(k->settings().extended.value(spectral_reduction_db), 24);
    // A change by itself rebuilds the stages, as a filter control's does.
    k->set_extended(spectral_reduction_db, 10);
    EXPECT_EQ(k->rebuilds(), before + 1);
}

// The low delay is the program's: a memory neither stores nor recalls it, the state at the
// last exit does both.
TEST(SettingsFile, AMemoryButtonLeavesTheLowDelayAsItIs) {
    auto k = std::make_unique<ProgramCore>();
    k->hold_rebuilds(false);
    k->set_extended(audio_low_delay, 1);
    k->set_extended(spectral_on, 1);
    // Memory 4 takes spectral_on but not the low delay.
    k->store_memory(4);
    k->set_extended(audio_low_delay, 0);
    k->set_extended(spectral_on, 0);
    k->recall_memory(4);
    EXPECT_TRUE(k->settings().extended.on(spectral_on));
    EXPECT_FALSE(k->settings().extended.on(audio_low_delay)) << "recalled by a memory button";

    k->set_extended(audio_low_delay, 1);
    // Memory 0 stores and recalls the low delay. Recalling memory 4 afterwards leaves it on.
    k->store_memory(0);
    k->set_extended(audio_low_delay, 0);
    k->recall_memory(0);
    EXPECT_TRUE(k->settings().extended.on(audio_low_delay)) << "the state at the last exit";
    k->recall_memory(4);
    EXPECT_TRUE(k->settings().extended.on(audio_low_delay)) << "memory 4 took it off again";
}

// Written once, before the first section; the memories' sections have no line for it.
TEST(SettingsFile, TheLowDelayStandsBeforeTheFirstSectionOnly) {
    auto k = std::make_unique<ProgramCore>();
    // Every memory is stored with the low delay on, yet the text must hold the line only once.
    k->set_extended(audio_low_delay, 1);
    for (int slot = 0; slot < preset_slots; ++slot) k->store_memory(slot);
    const std::string text = encode_settings_file(k->presets());
    const size_t line = text.find("\naudio.low_delay = on\n");
    ASSERT_NE(line, std::string::npos) << text;
    // The search starts just past the newline and first letter of the found line, so any later
    // occurrence fails the check.
    EXPECT_EQ(text.find("audio.low_delay", line + 2), std::string::npos) << text;
    EXPECT_LT(line, text.find("\n[memory 1]\n"));

    Presets read;
    std::vector<std::string> notes;
    decode_settings_file(read, text, "klangsieb.conf", notes);
    // On reading, the line lands in memory 0, and encoding again gives identical text with no
    // notes.
    EXPECT_EQ(read.extended(0, audio_low_delay), 1);
    EXPECT_EQ(encode_settings_file(read), text);
    EXPECT_TRUE(notes.empty());
}

// A line for the low delay in a memory's section is not the memory's: said and left out.
TEST(SettingsFile, TheLowDelayInAMemorySectionIsIgnored) {
    struct Case {
        const char* text;
        int low_delay;     // the value at the last exit afterwards
        const char* note;  // part of a note, or "" for none
    };
    const Case cases[] = {
        {"audio.low_delay = on\n", 1, ""},
        {"[memory 2]\naudio.low_delay = on\n", 0,
         "klangsieb.conf:2: audio.low_delay belongs before the first section, not to a memory; "
         "ignored"},
        {"audio.low_delay = on\n[memory 6]\nAudio.Low_Delay = off\n", 1, ":3: audio.low_delay"},
        {"[memory 1]\nnr.spectral = on\n[memory 0]\naudio.low_delay = yes\n", 1, ""},
    };
    for (const Case& c : cases) {
        Presets p;
        std::vector<std::string> notes;
        decode_settings_file(p, c.text, "klangsieb.conf", notes);
        EXPECT_EQ(p.extended(0, audio_low_delay), c.low_delay) << c.text;
        // No slot other than 0 takes the low delay, whatever the file says.
        for (int slot = 1; slot < preset_slots; ++slot)
            EXPECT_EQ(p.extended(slot, audio_low_delay), 0) << c.text << slot;
        if (*c.note == '\0')
            EXPECT_TRUE(notes.empty()) << c.text << ": " << notes.front();
        else
            EXPECT_TRUE(notes.size() == 1 && has_note(notes, c.note)) << c.text << notes.size();
        // An ignored low-delay line is not kept for writing back either.
        EXPECT_TRUE(p.kept_settings.empty()) << c.text;
    }
}

TEST(SettingsFile, ReadingConfigDatAgainKeepsTheMemoriesOfTheSettingsFile) {
    TempDir dir;
    auto k = std::make_unique<ProgramCore>();
    // config.dat is written first, so both load_config calls return ok.
    ASSERT_TRUE(save_config(*k, dir.path / "config.dat"));
    write_text(dir.path / "klangsieb.conf", "[memory 2]\nnr.spectral = on\nnr.spectral.db = 27\n");
    std::vector<std::string> notes;
    EXPECT_EQ(load_config(*k, tag_config, dir.path / "config.dat"), ConfigStatus::ok);
    // settings_file_beside gives klangsieb.conf in the same folder as config.dat.
    EXPECT_EQ(k->load_extended_settings(settings_file_beside(dir.path / "config.dat"), notes),
              ConfigStatus::ok);
    // The start-up's second reading of config.dat (the mixer lines) leaves them alone.
    EXPECT_EQ(load_config(*k, tag_mixersel, dir.path / "config.dat"), ConfigStatus::ok);
    EXPECT_EQ(k->presets().extended(2, spectral_reduction_db), 27);
    EXPECT_EQ(k->presets().extended(2, spectral_on), 1);
    // Memory 1 is not named in the file and keeps spectral_on off.
    EXPECT_EQ(k->presets().extended(1, spectral_on), 0);
    EXPECT_TRUE(notes.empty());
}

// On a first start the examples bring their extended settings, but a settings file that is
// there already has the last word on its memories, also through the second reading at start.
TEST(SettingsFile, ItsMemorySectionWinsOverAFirstStartExample) {
    TempDir dir;
    auto k = std::make_unique<ProgramCore>();
    write_text(dir.path / "klangsieb.conf", "[memory 3]\nhum.mains = off\nnr.spectral = on\n");
    std::vector<std::string> notes;
    // With no config.dat, load_config reports missing and the example memories are used.
    EXPECT_EQ(load_config(*k, tag_config, dir.path / "config.dat"), ConfigStatus::missing);
    EXPECT_EQ(k->load_extended_settings(settings_file_beside(dir.path / "config.dat"), notes),
              ConfigStatus::ok);
    EXPECT_EQ(load_config(*k, tag_mixersel, dir.path / "config.dat"), ConfigStatus::missing);
    ASSERT_EQ(k->presets().name(3), "Hum 50 Hz");
    // hum.mains = off in the file replaces the example's hum mode with 0.
    EXPECT_EQ(k->presets().extended(3, mains_hum_mode), 0);
    EXPECT_EQ(k->presets().extended(3, spectral_on), 1);
    // A memory the file does not name keeps its example.
    ASSERT_EQ(k->presets().name(4), "Hum 60 Hz");
    // Memory 4 is not in the file, so it keeps its example's hum mode.
    EXPECT_EQ(k->presets().extended(4, mains_hum_mode), 3);
    EXPECT_TRUE(notes.empty());
}

TEST(SettingsFile, IsReplacedWholeAndNeverReadFromAFifo) {
    TempDir dir;
    const fs::path file = dir.path / settings_file_name;
    Presets p;
    p.set_extended(5, spectral_reduction_db, 11);
    std::string why;
    // why is filled with a reason when saving fails, and is printed on failure.
    ASSERT_TRUE(save_settings_file(p, file, &why)) << why;
    EXPECT_EQ(read_text(file), encode_settings_file(p));
    int entries = 0;
    // Counts the entries left in the folder. One, the settings file itself, shows the save leaves
    // nothing else behind.
    for (const auto& e : fs::directory_iterator(dir.path)) entries += e.exists() ? 1 : 0;
    EXPECT_EQ(entries, 1) << "no temporary file is left";

    Presets back;
    std::vector<std::string> notes;
    EXPECT_EQ(load_settings_file(back, file, notes), ConfigStatus::ok);
    EXPECT_EQ(back.extended(5, spectral_reduction_db), 11);
    // A missing file reports missing and leaves the values already in back as they were.
    EXPECT_EQ(load_settings_file(back, dir.path / "none.conf", notes), ConfigStatus::missing);
    EXPECT_EQ(back.extended(5, spectral_reduction_db), 11);

    const fs::path fifo = dir.path / "fifo.conf";
    // Opening a FIFO for reading waits for a writer, and this test provides none.
    // load_settings_file returns not_a_file for it and adds no note.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(load_settings_file(back, fifo, notes), ConfigStatus::not_a_file);
    EXPECT_TRUE(notes.empty());
}

TEST(SettingsFile, BelongsBesideItsConfiguration) {
    // The settings file's name takes the place of the last path component, with or without folders
    // in front.
    EXPECT_EQ(settings_file_beside("/a/b/config.dat"), fs::path("/a/b/klangsieb.conf"));
    EXPECT_EQ(settings_file_beside("config.dat"), fs::path("klangsieb.conf"));
}

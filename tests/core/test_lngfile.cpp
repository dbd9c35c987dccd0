/*
 * Tests the language-file support: lngfind picks the file in a folder, lngload finds it and
 * applies it to a tsettings, lngapply reads file text into captions, the dialog title and item
 * lists, and lngsave and lngtemplate write a template to translate from. Each filesystem test gets
 * its own temporary folder from the Lngfile fixture. Two parameterised suites give one case per
 * rule, one for choosing a file and one for reading caption lines, while the LngReader tests cover
 * item sections, encodings and damaged input. A round trip shows that a saved template read into a
 * fresh tsettings reproduces every caption and item list.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "audio/klangcore.h"
#include "settings/lngfile.h"
#include "settings/optionen.h"

using namespace ks;
namespace fs = std::filesystem;

namespace {

// lngfind accepts a file only when its first line begins with this text in exactly this case.
const std::string header = "Sonavik-Klangsieb language file";

// Reads the whole file as raw bytes so line ends and encodings can be compared exactly; a missing
// file gives an empty string.
std::string readtext(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode writes line ends exactly as given, and trunc replaces any earlier content.
void writetext(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

// Lines joined with CR LF, as the files are written.
std::string crlf(std::initializer_list<std::string> lines) {
    std::string s;
    // Every line, the last one included, ends in CR LF.
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

class Lngfile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX with a unique suffix and creates the folder, so tests never
        // share files; TearDown removes the folder with everything in it.
        char tmpl[] = "/tmp/klangsieb-lng-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

}  // namespace

// One folder content for lngfind; what also becomes the test's name.
struct findcase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::string expect;                                      // file name, or "" for none
};

class LngFind : public Lngfile, public ::testing::WithParamInterface<findcase> {};

TEST_P(LngFind, TakesTheFirstLngFileWhenItsHeaderMatches) {
    // lngfind's result is reduced to its file name, and an empty path maps to "".
    for (const auto& [name, content] : GetParam().files) writetext(dir / name, content);
    const fs::path got = lngfind(dir);
    EXPECT_EQ(got.empty() ? "" : got.filename().string(), GetParam().expect);
}

// The cases set the rules. Among *.lng files, with the extension in any case and hidden files
// included, only the first by name is a candidate. It counts when its first line starts with the
// header in exact case, after an optional UTF-8 byte-order mark, with any line end or none. If
// that first file fails, no file is chosen, and other extensions such as the template's ".~lng~"
// never count.
INSTANTIATE_TEST_SUITE_P(
    Lngfile, LngFind,
    ::testing::Values(
        findcase{"none", {}, ""},
        findcase{"plain", {{"english.lng", crlf({header, "version=0.7a"})}}, "english.lng"},
        findcase{"more text after the header", {{"e.lng", header + " (English)\r\n"}}, "e.lng"},
        findcase{"Linux line ends", {{"e.lng", header + "\ncaptions\n"}}, "e.lng"},
        findcase{"header only, no line end", {{"e.lng", header}}, "e.lng"},
        findcase{"byte-order mark", {{"e.lng", "\xEF\xBB\xBF" + header + "\r\n"}}, "e.lng"},
        findcase{"header in other case", {{"e.lng", "sonavik-klangsieb language file\r\n"}}, ""},
        findcase{"header cut short", {{"e.lng", "Sonavik-Klangsieb language\r\nfile\r\n"}}, ""},
        findcase{"header not on the first line", {{"e.lng", "\r\n" + header + "\r\n"}}, ""},
        findcase{"the first file decides",
                 {{"a.lng", "something else\r\n"}, {"b.lng", header + "\r\n"}},
                 ""},
        findcase{
            "first by name", {{"b.lng", header + "\r\n"}, {"a.lng", header + "\r\n"}}, "a.lng"},
        findcase{"other extensions do not count",
                 {{"first.~lng~", header + "\r\n"}, {"x.lng.bak", header + "\r\n"}},
                 ""},
        findcase{"extension in capitals", {{"ENGLISH.LNG", header + "\r\n"}}, "ENGLISH.LNG"},
        findcase{"hidden file", {{".x.lng", header + "\r\n"}}, ".x.lng"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so every other character of
        // the description becomes '_'.
        std::string n = info.param.what;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST_F(Lngfile, ALanguageFileReplacesCaptionsItemsAndTitle) {
    // A small real file: header, version and language lines, then a captions section and an items
    // section, with empty lines between them.
    writetext(dir / "english.lng", crlf({header,
                                         "version=0.7a",
                                         "language=english",
                                         "",
                                         "captions",
                                         "",
                                         "1000=Filter settings",
                                         "45=on",
                                         "117=Hum filter",
                                         "1=IIR filter",
                                         "",
                                         "",
                                         "items",
                                         "",
                                         "",
                                         "117=TRadioGroup",
                                         "off",
                                         "50 Hz",
                                         "60 Hz",
                                         "fixed frequency",
                                         "free-running"}));
    // 1000 sets the title, other numbers set the caption of the control with that id, and the five
    // lines after "117=TRadioGroup" become that group's items.
    tsettings s;
    EXPECT_TRUE(lngload(s, dir));
    EXPECT_EQ(s.title(), "Filter settings");
    EXPECT_EQ(s.caption(hpein), "on");
    EXPECT_EQ(s.caption(RadioGroup1), "Hum filter");
    EXPECT_EQ(s.caption(TabSheet2), "IIR filter");
    EXPECT_EQ(s.items(RadioGroup1), (std::vector<std::string>{"off", "50 Hz", "60 Hz",
                                                              "fixed frequency", "free-running"}));
    EXPECT_EQ(s.caption(Tpein), "aktiv");  // not in the file: unchanged
}

// An empty folder: lngload returns false and leaves why empty, so no file is not reported as an
// error; the texts stay as built, down to the template they produce.
TEST_F(Lngfile, NoLanguageFileKeepsTheBuiltInTexts) {
    tsettings s;
    std::string why;
    EXPECT_FALSE(lngload(s, dir, &why));
    EXPECT_TRUE(why.empty());
    EXPECT_EQ(s.title(), "Filtereinstellungen");
    EXPECT_EQ(lngtemplate(s), lngtemplate(tsettings{}));
}

struct captioncase {
    const char* what;
    std::string file;  // after the header line
    int id;            // dialogtitle_id for the title
    std::string expect;
};

class Captions : public ::testing::TestWithParam<captioncase> {};

TEST_P(Captions, FollowTheReaderRules) {
    tsettings s;
    // lngapply takes the file text directly, so these cases need no folder.
    lngapply(s, header + "\r\n" + GetParam().file);
    EXPECT_EQ(GetParam().id == dialogtitle_id ? s.title() : s.caption(GetParam().id),
              GetParam().expect);
}

// Two halves of different letters, so a cut at 64 visibly lands inside the b run: 35 a's then 29
// b's.
const std::string long70 = std::string(35, 'a') + std::string(35, 'b');

// Lines count only inside the "captions" section, and section names must match exactly. The value
// is everything after the first '=', trailing blanks included, cut to 64 UTF-8 characters. A
// leading '+', leading zeros and text after the digits are accepted; a minus sign or an oversized
// number leaves the caption alone. Ids 40, 41 and 143 are never translated. Windows-1252 bytes are
// converted, so ß and € match the UTF-8 file. A bare CR ends a line, and so does the end of the
// text.
INSTANTIATE_TEST_SUITE_P(
    Lngfile, Captions,
    ::testing::Values(
        captioncase{"title", crlf({"captions", "1000=Filter"}), dialogtitle_id, "Filter"},
        captioncase{"title before captions", crlf({"1000=Filter", "captions"}), dialogtitle_id,
                    "Filtereinstellungen"},
        captioncase{"radio group caption", crlf({"captions", "117=Hum"}), RadioGroup1, "Hum"},
        captioncase{"label49 is not translated", crlf({"captions", "40=x"}), label49,
                    "für Linux, 11025 Hz"},
        captioncase{"product name is not translated", crlf({"captions", "41=x"}), Label35,
                    "Sonavik-Klangsieb"},
        captioncase{"peak filter box is not translated", crlf({"captions", "143=on"}), CheckBox7,
                    "aktiv"},
        captioncase{"caption with blanks", crlf({"captions", "39=Digital Signal Processing "}),
                    Label34, "Digital Signal Processing "},
        captioncase{"value after the first =", crlf({"captions", "45=a=b"}), hpein, "a=b"},
        captioncase{"blank line without =", crlf({"captions", "45 aktiv an"}), hpein,
                    "45 aktiv an"},
        captioncase{"sign and zeros", crlf({"captions", "+0045=x"}), hpein, "x"},
        captioncase{"text after the number", crlf({"captions", "45abc=x"}), hpein, "x"},
        captioncase{"negative", crlf({"captions", "-45=x"}), hpein, "aktiv"},
        captioncase{"huge number", crlf({"captions", "99999999999999999999045=x"}), hpein, "aktiv"},
        captioncase{"cut to 64 characters", crlf({"captions", "45=" + long70}), hpein,
                    long70.substr(0, 64)},
        captioncase{"64 characters, not bytes",
                    crlf({"captions", "45=" +
                                          [] {
                                              // 70 two-byte 'ä' characters make 140 bytes; the
                                              // expected 64 characters are 128 bytes, where a
                                              // count of bytes would cut at 64 bytes instead.
                                              std::string s;
                                              for (int i = 0; i < 70; ++i) s += "ä";
                                              return s;
                                          }()}),
                    hpein,
                    [] {
                        std::string s;
                        for (int i = 0; i < 64; ++i) s += "ä";
                        return s;
                    }()},
        captioncase{"otherstrings are ignored", crlf({"captions", "otherstrings", "45=x"}), hpein,
                    "aktiv"},
        captioncase{"section names are exact", crlf({"Captions", "45=x"}), hpein, "aktiv"},
        captioncase{"a blank after the section name", crlf({"captions ", "45=x"}), hpein, "aktiv"},
        captioncase{"items then captions again", crlf({"items", "captions", "45=x"}), hpein, "x"},
        captioncase{"Windows-1252", "captions\r\n5=Hochpa\xDF \x80\r\n", Label1, "Hochpaß €"},
        captioncase{"UTF-8", "captions\r\n5=Hochpaß €\r\n", Label1, "Hochpaß €"},
        captioncase{"old Mac line ends", "captions\r5=x\r", Label1, "x"},
        captioncase{"last line without an end", "captions\n5=x", Label1, "x"}),
    [](const auto& info) {
        // Same renaming as in the LngFind suite.
        std::string n = info.param.what;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(LngReader, ByteOrderMarkBeforeTheHeaderIsSkipped) {
    tsettings s;
    // The byte-order mark comes before the header, and lngapply still recognises the header and
    // the captions after it.
    lngapply(s, "\xEF\xBB\xBF" + crlf({header, "captions", "5=Höhen"}));
    EXPECT_EQ(s.caption(Label1), "Höhen");
}

TEST(LngReader, NumbersThatNameNothingAreSkipped) {
    tsettings s;
    // 189 and 5000 name no caption; the item headers -3, 1000 and 400 name nothing and take no
    // lines, so A, B and C all go to 152.
    lngapply(s, crlf({header, "captions", "189=x", "5000=x", "45=on", "items", "-3=TRadioGroup",
                      "1000=TRadioGroup", "400=TRadioGroup", "152=TRadioGroup", "A", "B", "C"}));
    EXPECT_EQ(s.caption(hpein), "on");
    EXPECT_EQ(s.items(Radiolevel), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(LngReader, ItemsAreWholeLinesAndOnlyAsManyAsTheControlHas) {
    tsettings s;
    const std::string longitem(100, 'x');
    // RadioGroup1 has five items, so it takes the next five lines, whatever they hold.
    lngapply(s, crlf({header,
                      "items",
                      "",
                      "117=TRadioGroup",
                      "Off",
                      "50 Hz",
                      "60 Hz",
                      longitem,
                      "148=TRadioGroup",
                      "None",
                      "Medium",
                      "High",
                      "Peaks",
                      "",
                      "149=TRadioGroup",
                      "green",
                      "blue=ish",
                      "red x",
                      "yours",
                      "too many",
                      "152=TRadioGroup"}));
    // Four lines for five items: the next header becomes the fifth, and fftglatt keeps its
    // own; "None" ... "Peaks" then are lines without a blank or "=".
    EXPECT_EQ(s.items(RadioGroup1),
              (std::vector<std::string>{"Off", "50 Hz", "60 Hz", longitem, "148=TRadioGroup"}));
    // With its header taken as RadioGroup1's fifth item, fftglatt keeps its four built-in items.
    EXPECT_EQ(s.items(fftglatt), (std::vector<std::string>{"Keine", "Mittel", "Hoch", "Spitzen"}));
    // Item lines are not split at blanks or "=", and a control never gains items.
    EXPECT_EQ(s.items(bgfarbe), (std::vector<std::string>{"green", "blue=ish", "red x", "yours"}));
    // The header at the very end takes no lines: the items stay.
    EXPECT_EQ(s.items(Radiolevel), (std::vector<std::string>{"Spitze", "Effektiv", "Dynamik"}));
}

TEST(LngReader, ItemsByKindAndTag) {
    tsettings s;
    // Given items first, so the checks below can show that combo boxes keep them.
    s.setitems(Combotaste, {"1:", "2:"});
    s.setitems(ComboBox1, {"hw:0", "hw:1"});
    lngapply(s, crlf({header, "items",
                      // A radio group outside the items class is still renamed.
                      "56=TRadioGroup", "Butterworth", "Chebyshev 3 dB",
                      // Combo boxes only in the items class; their lines are taken all the same.
                      "154=TComboBox", "one", "two", "160=TComboBox", "card a", "card b",
                      // A check box takes no lines: the next line is read as an entry.
                      "45=TCheckBox", "152=TRadioGroup", "Peak", "RMS", "Dynamic"}));
    EXPECT_EQ(s.items(filtercharackt), (std::vector<std::string>{"Butterworth", "Chebyshev 3 dB"}));
    EXPECT_EQ(s.items(Combotaste), (std::vector<std::string>{"1:", "2:"}));
    EXPECT_EQ(s.items(ComboBox1), (std::vector<std::string>{"hw:0", "hw:1"}));
    EXPECT_EQ(s.items(Radiolevel), (std::vector<std::string>{"Peak", "RMS", "Dynamic"}));
    // An item header for a check box does not change its caption either.
    EXPECT_EQ(s.caption(hpein), "aktiv");
}

TEST(LngReader, AFileEndingInsideAnItemListKeepsTheRest) {
    tsettings s;
    // Only two lines follow before the end, so items 0 and 1 change and items 2 to 4 keep their
    // built-in German texts.
    lngapply(s, crlf({header, "items", "117=TRadioGroup", "off", "50 Hz"}));
    EXPECT_EQ(s.items(RadioGroup1),
              (std::vector<std::string>{"off", "50 Hz", "60 Hz", "feste Freq", "freilaufend"}));
}

TEST_F(Lngfile, TemplateListsEveryTranslatableText) {
    tsettings s;
    // lngsave writes "first.~lng~" into the folder, an extension lngfind ignores, so a template is
    // only loaded after it is renamed.
    ASSERT_TRUE(lngsave(s, dir));
    const std::string t = readtext(dir / "first.~lng~");
    EXPECT_TRUE(t.starts_with(crlf({header, "version=0.7a", "language=first", "", "captions", "",
                                    "1000=Filtereinstellungen", "1=IIR Filter", "5=Hochpaß"})));
    // Each literal is copied into a std::string, so the '!=' below compares text, not pointers.
    for (const std::string line : {"39=Digital Signal Verarbeitungs Software ", "117=Brummfilter",
                                   "143=aktiv", "174=SummAus"}) {
        const bool present = t.find("\r\n" + line + "\r\n") != std::string::npos;
        EXPECT_EQ(present, line != "143=aktiv") << line;  // the peak filter box is not listed
    }
    // After the last caption come two empty lines, "items", two more empty lines, then each radio
    // group header with its items, with one empty line between groups.
    EXPECT_NE(t.find(crlf({"174=SummAus", "", "", "items", "", "", "117=TRadioGroup", "aus",
                           "50 Hz", "60 Hz", "feste Freq", "freilaufend", "", "148=TRadioGroup"})),
              std::string::npos);
    EXPECT_TRUE(t.ends_with(crlf({"152=TRadioGroup", "Spitze", "Effektiv", "Dynamik"})));
    // CR LF everywhere; UTF-8; one caption line per control of the caption class.
    size_t lf = 0, crlfs = 0;
    // Every LF must follow a CR, so lf equals crlfs only when there is no bare LF.
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '\n') continue;
        ++lf;
        if (i > 0 && t[i - 1] == '\r') ++crlfs;
    }
    EXPECT_EQ(lf, crlfs);
    // The built-in item with a 'ü' appears in UTF-8.
    EXPECT_NE(t.find("149=TRadioGroup\r\nLCDgr\xC3\xBCn\r\n"), std::string::npos);
    size_t captions = 0;
    // A caption line counts only when it appears as a whole line with the current caption and the
    // control's tag is in the caption class; 74 such lines are expected.
    for (int id = 0; id < tsettings::count; ++id)
        if (t.find("\r\n" + std::to_string(id) + "=" + s.caption(id) + "\r\n") !=
                std::string::npos &&
            captionclass(s.tag(id)))
            ++captions;
    EXPECT_EQ(captions, 74u);

    // Written twice: identical.
    ASSERT_TRUE(lngsave(s, dir));
    // Saving again rewrites byte-identical text, so nothing in the output varies between saves.
    EXPECT_EQ(readtext(dir / "first.~lng~"), t);
}

TEST_F(Lngfile, TranslatedTemplateReadsBackIntoAFreshDialog) {
    tsettings a;
    // The changed texts include trailing blanks, an '=' inside an item and a non-ASCII item, all
    // of which must survive the round trip.
    a.settitle("Filter settings");
    a.setcaption(Label34, "Digital Signal Processing Software ");
    a.setcaption(CheckBox18, "abs. width");
    a.setcaption(TabSheet1, "Extended filters ");
    a.setitems(RadioGroup1, {"off", "50 Hz", "60 Hz", "fixed", "free = running"});
    a.setitem(bgfarbe, 0, "LCD grün");
    ASSERT_TRUE(lngsave(a, dir));
    // Renamed to an .lng name so lngload's search accepts it.
    fs::rename(dir / "first.~lng~", dir / "english.lng");

    tsettings b;
    ASSERT_TRUE(lngload(b, dir));
    EXPECT_EQ(b.title(), a.title());
    // Every control's caption and items must match, not only the changed ones.
    for (int id = 0; id < tsettings::count; ++id) {
        EXPECT_EQ(b.caption(id), a.caption(id)) << a.name(id);
        EXPECT_EQ(b.items(id), a.items(id)) << a.name(id);
    }
}

TEST_F(Lngfile, CreateLngfileButtonWritesTheTemplateInTheWorkingFolder) {
    // Clicking Button3 on the settings dialog writes the template into the current working folder,
    // so the test moves there for the click and moves back before checking, leaving the working
    // folder as it was for later tests.
    auto k = std::make_unique<klangcore>();
    k->settings.settitle("Mein Titel");
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    k->settings.click(Button3);
    fs::current_path(before);
    EXPECT_TRUE(readtext(dir / "first.~lng~").starts_with(header + "\r\n"));
    // The template carries the current title, not the built-in one.
    EXPECT_NE(readtext(dir / "first.~lng~").find("\r\n1000=Mein Titel\r\n"), std::string::npos);
}

TEST_F(Lngfile, ATemplateThatCannotBeWrittenSaysWhy) {
    tsettings s;
    std::string why;
    // A subfolder that does not exist makes the write fail, and the reason names the file it tried
    // to write.
    EXPECT_FALSE(lngsave(s, dir / "missing", &why));
    EXPECT_NE(why.find("first.~lng~"), std::string::npos) << why;
}

// Garbage and every truncation of a real file: nothing crashes and no control gains or loses
// items.
TEST(LngReader, GarbageAndTruncatedFilesAreHandled) {
    // Every third prefix of a complete template, from empty to whole, must leave RadioGroup1 with
    // its five items.
    const std::string t = lngtemplate(tsettings{});
    for (size_t n = 0; n <= t.size(); n += 3) {
        tsettings s;
        lngapply(s, t.substr(0, n));
        ASSERT_EQ(s.items(RadioGroup1).size(), 5u);
    }
    // Fixed seed, so the 300 rounds are the same on every run.
    std::mt19937 rng(4711);
    const std::string alphabet = "0123456789= \r\n+-abcdefgh\xC3\xA4\x80\xFF";
    for (int round = 0; round < 300; ++round) {
        // Two of every three rounds start with a valid header and a section line, alternating
        // items and captions; the rest have no header.
        std::string g =
            round % 3 == 0 ? "" : header + "\r\n" + (round % 2 ? "items\r\n" : "captions\r\n");
        const size_t len = rng() % 2000;
        for (size_t i = 0; i < len; ++i)
            g += round % 5 == 0 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
        tsettings s;
        lngapply(s, g);
        ASSERT_EQ(s.items(fftglatt).size(), 4u);
        ASSERT_EQ(s.items(Radiolevel).size(), 3u);
    }
}

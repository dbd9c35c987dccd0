/*
 * Tests how the settings dialog's texts are replaced from a language file and written back out as
 * a template. Folder-based tests use the LanguageFile fixture, which gives each test a fresh
 * temporary folder. They write files there, then call find_language_file, load_language_file or
 * save_language_template on that folder. Reader-rule tests skip the disk and pass text straight to
 * apply_language_file on a fresh SettingsModel, whose built-in German texts serve as the unchanged
 * baseline. Table-driven suites pair a description with input and expected result, and the
 * description becomes the test name. The last test feeds truncated and random input and checks
 * that no item list changes size.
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

#include "controller/program_core.h"
#include "settings/language_file.h"
#include "settings/settings_model.h"

using namespace ks;
namespace fs = std::filesystem;

namespace {

// Exact text the first line of an accepted file must start with. The find cases show the match is
// case-sensitive, that text may follow it on the same line, and that a UTF-8 byte-order mark may
// come before it.
const std::string header = "Sonavik-Klangsieb language file";

// Binary mode keeps CR LF pairs exactly as written, so tests can compare whole lines byte for
// byte.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary and truncating, so the given bytes reach the disk unchanged, including bare LF or CR line
// ends, and nothing earlier in the file survives.
void write_text(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

// Lines joined with CR LF, as the files are written.
std::string crlf(std::initializer_list<std::string> lines) {
    // Every line, the last included, gets its own CR LF: the lines a and b give a, CR, LF, b, CR,
    // LF.
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

// Fixture giving each test its own empty folder under /tmp, so the language file search sees only
// the files that test writes.
class LanguageFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place and creates the folder, so the template
        // must be a writable array, not a string literal.
        char name_template[] = "/tmp/klangsieb-lng-XXXXXX";
        // A null result means no folder was made; the fatal assertion in SetUp keeps the test body
        // from running with an empty path.
        ASSERT_NE(mkdtemp(name_template), nullptr);
        dir = name_template;
    }
    // Deletes the folder together with every file the test wrote, templates included.
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

}  // namespace

// One search scenario: the files to create in the folder and the file name the search should
// return.
struct FindCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::string expect;                                      // file name, or "" for none
};

// Combines the temporary-folder fixture with parameters, so each FindCase runs in its own empty
// folder.
class LanguageFind : public LanguageFile, public ::testing::WithParamInterface<FindCase> {};

TEST_P(LanguageFind, TakesTheFirstLngFileWhenItsHeaderMatches) {
    // Files are written in the listed order; the first-by-name case writes b.lng before a.lng, so
    // a passing result shows the choice follows name order, not creation order.
    for (const auto& [name, content] : GetParam().files) write_text(dir / name, content);
    // An empty path means no file was accepted; mapping it to an empty string lets one expect
    // field cover both outcomes.
    const fs::path got = find_language_file(dir);
    EXPECT_EQ(got.empty() ? "" : got.filename().string(), GetParam().expect);
}

// Taken together, the cases show that only the first .lng file by name is opened, with the
// extension matched in any case and hidden files included. If that file's header fails, the search
// returns nothing instead of trying the next file.
INSTANTIATE_TEST_SUITE_P(
    LanguageFile, LanguageFind,
    ::testing::Values(
        FindCase{"none", {}, ""},
        FindCase{"plain", {{"english.lng", crlf({header, "version=0.7a"})}}, "english.lng"},
        FindCase{"more text after the header", {{"e.lng", header + " (English)\r\n"}}, "e.lng"},
        FindCase{"Linux line ends", {{"e.lng", header + "\ncaptions\n"}}, "e.lng"},
        FindCase{"header only, no line end", {{"e.lng", header}}, "e.lng"},
        FindCase{"byte-order mark", {{"e.lng", "\xEF\xBB\xBF" + header + "\r\n"}}, "e.lng"},
        FindCase{"header in other case", {{"e.lng", "sonavik-klangsieb language file\r\n"}}, ""},
        FindCase{"header cut short", {{"e.lng", "Sonavik-Klangsieb language\r\nfile\r\n"}}, ""},
        FindCase{"header not on the first line", {{"e.lng", "\r\n" + header + "\r\n"}}, ""},
        FindCase{"the first file decides",
                 {{"a.lng", "something else\r\n"}, {"b.lng", header + "\r\n"}},
                 ""},
        FindCase{
            "first by name", {{"b.lng", header + "\r\n"}, {"a.lng", header + "\r\n"}}, "a.lng"},
        FindCase{"other extensions do not count",
                 {{"first.~lng~", header + "\r\n"}, {"x.lng.bak", header + "\r\n"}},
                 ""},
        FindCase{"extension in capitals", {{"ENGLISH.LNG", header + "\r\n"}}, "ENGLISH.LNG"},
        FindCase{"hidden file", {{".x.lng", header + "\r\n"}}, ".x.lng"}),
    [](const auto& info) {
        // Turns the description into a valid test name by replacing each non-alphanumeric
        // character with an underscore. For example, "header only, no line end" becomes
        // header_only__no_line_end. The unsigned char cast keeps isalnum defined for bytes above
        // 127.
        std::string n = info.param.what;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// End-to-end load: the file is found in the folder, and 1000 in captions sets the title while the
// other numbers set control captions. The radio group header in items replaces all five entries,
// and blank lines around the section names are passed over.
TEST_F(LanguageFile, ALanguageFileReplacesCaptionsItemsAndTitle) {
    write_text(dir / "english.lng", crlf({header,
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
    SettingsModel s;
    EXPECT_TRUE(load_language_file(s, dir));
    EXPECT_EQ(s.title(), "Filter settings");
    EXPECT_EQ(s.caption(iir_highpass_on), "on");
    EXPECT_EQ(s.caption(hum_mode), "Hum filter");
    EXPECT_EQ(s.caption(iir_page), "IIR filter");
    EXPECT_EQ(s.items(hum_mode), (std::vector<std::string>{"off", "50 Hz", "60 Hz",
                                                           "fixed frequency", "free-running"}));
    EXPECT_EQ(s.caption(iir_lowpass_on), "aktiv");  // not in the file: unchanged
}

// An empty folder makes loading fail but leaves why empty, so a missing file is not reported as an
// error. Comparing the templates checks that no text of any kind changed.
TEST_F(LanguageFile, NoLanguageFileKeepsTheBuiltInTexts) {
    SettingsModel s;
    std::string why;
    EXPECT_FALSE(load_language_file(s, dir, &why));
    EXPECT_TRUE(why.empty());
    EXPECT_EQ(s.title(), "Filtereinstellungen");
    EXPECT_EQ(language_template(s), language_template(SettingsModel{}));
}

struct CaptionCase {
    const char* what;
    std::string file;  // after the header line
    int id;            // dialogtitle_id for the title
    std::string expect;
};

class Captions : public ::testing::TestWithParam<CaptionCase> {};

// Text is handed directly to apply_language_file, so these cases test the parsing rules with no
// folder or file search involved.
TEST_P(Captions, FollowTheReaderRules) {
    SettingsModel s;
    apply_language_file(s, header + "\r\n" + GetParam().file);
    // The title is read back with title(), every other id with caption().
    EXPECT_EQ(GetParam().id == dialogtitle_id ? s.title() : s.caption(GetParam().id),
              GetParam().expect);
}

// 70 characters, six over the caption limit. The two halves differ, so the 64 kept characters are
// 35 a and 29 b, and a cut in the wrong place shows.
const std::string long70 = std::string(35, 'a') + std::string(35, 'b');

// Captions count only after a section line spelled exactly captions, and another section such as
// otherstrings or items ends them. The id is a decimal number with optional sign and leading
// zeros, and anything after the digits is ignored. Negative or overflowing numbers change nothing,
// and ids 40, 41 and 143 are never translated. Text after the first = is kept verbatim, blanks
// included, and a line with no = becomes the whole caption. Windows-1252 and UTF-8 input both end
// up as the same UTF-8 text, and CR alone or a missing final line end still ends a line.
INSTANTIATE_TEST_SUITE_P(
    LanguageFile, Captions,
    ::testing::Values(
        CaptionCase{"title", crlf({"captions", "1000=Filter"}), dialogtitle_id, "Filter"},
        CaptionCase{"title before captions", crlf({"1000=Filter", "captions"}), dialogtitle_id,
                    "Filtereinstellungen"},
        CaptionCase{"radio group caption", crlf({"captions", "117=Hum"}), hum_mode, "Hum"},
        CaptionCase{"label49 is not translated", crlf({"captions", "40=x"}), about_platform,
                    "für Linux, 11025 Hz"},
        CaptionCase{"product name is not translated", crlf({"captions", "41=x"}), about_name,
                    "Sonavik-Klangsieb"},
        CaptionCase{"peak filter box is not translated", crlf({"captions", "143=on"}),
                    click_remover_on, "aktiv"},
        CaptionCase{"caption with blanks", crlf({"captions", "39=Digital Signal Processing "}),
                    about_line, "Digital Signal Processing "},
        CaptionCase{"value after the first =", crlf({"captions", "45=a=b"}), iir_highpass_on,
                    "a=b"},
        CaptionCase{"blank line without =", crlf({"captions", "45 aktiv an"}), iir_highpass_on,
                    "45 aktiv an"},
        CaptionCase{"sign and zeros", crlf({"captions", "+0045=x"}), iir_highpass_on, "x"},
        CaptionCase{"text after the number", crlf({"captions", "45abc=x"}), iir_highpass_on, "x"},
        CaptionCase{"negative", crlf({"captions", "-45=x"}), iir_highpass_on, "aktiv"},
        CaptionCase{"huge number", crlf({"captions", "99999999999999999999045=x"}), iir_highpass_on,
                    "aktiv"},
        CaptionCase{"cut to 64 characters", crlf({"captions", "45=" + long70}), iir_highpass_on,
                    long70.substr(0, 64)},
        CaptionCase{"64 characters, not bytes",
                    crlf({"captions", "45=" +
                                          [] {
                                              // Seventy two-byte UTF-8 characters, 140 bytes. The
                                              // expected value below keeps 64 characters, 128
                                              // bytes, which shows the limit counts characters and
                                              // does not cut inside one.
                                              std::string s;
                                              for (int i = 0; i < 70; ++i) s += "ä";
                                              return s;
                                          }()}),
                    iir_highpass_on,
                    [] {
                        std::string s;
                        for (int i = 0; i < 64; ++i) s += "ä";
                        return s;
                    }()},
        CaptionCase{"otherstrings are ignored", crlf({"captions", "otherstrings", "45=x"}),
                    iir_highpass_on, "aktiv"},
        CaptionCase{"section names are exact", crlf({"Captions", "45=x"}), iir_highpass_on,
                    "aktiv"},
        CaptionCase{"a blank after the section name", crlf({"captions ", "45=x"}), iir_highpass_on,
                    "aktiv"},
        CaptionCase{"items then captions again", crlf({"items", "captions", "45=x"}),
                    iir_highpass_on, "x"},
        CaptionCase{"Windows-1252", "captions\r\n5=Hochpa\xDF \x80\r\n", iir_highpass_title,
                    "Hochpaß €"},
        CaptionCase{"UTF-8", "captions\r\n5=Hochpaß €\r\n", iir_highpass_title, "Hochpaß €"},
        CaptionCase{"old Mac line ends", "captions\r5=x\r", iir_highpass_title, "x"},
        CaptionCase{"last line without an end", "captions\n5=x", iir_highpass_title, "x"}),
    [](const auto& info) {
        // Same renaming as the find suite, so each caption rule shows up under its own
        // description.
        std::string n = info.param.what;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// The byte-order mark is dropped before the header check, so the header matches and the caption
// after it is applied.
TEST(LanguageReader, ByteOrderMarkBeforeTheHeaderIsSkipped) {
    SettingsModel s;
    apply_language_file(s, "\xEF\xBB\xBF" + crlf({header, "captions", "5=Höhen"}));
    EXPECT_EQ(s.caption(iir_highpass_title), "Höhen");
}

// Ids that name no control are passed over in both sections without ending the read: 45 is still
// applied, and the 152 header after the unknown ones still gets A, B and C. 1000 is the title
// among captions but names no item list.
TEST(LanguageReader, NumbersThatNameNothingAreSkipped) {
    SettingsModel s;
    apply_language_file(
        s, crlf({header, "captions", "189=x", "5000=x", "45=on", "items", "-3=TRadioGroup",
                 "1000=TRadioGroup", "400=TRadioGroup", "152=TRadioGroup", "A", "B", "C"}));
    EXPECT_EQ(s.caption(iir_highpass_on), "on");
    EXPECT_EQ(s.items(level_meter_mode), (std::vector<std::string>{"A", "B", "C"}));
}

// A radio group header takes exactly as many following lines as the control already has, whatever
// those lines contain, then hands over to the next line.
TEST(LanguageReader, ItemsAreWholeLinesAndOnlyAsManyAsTheControlHas) {
    SettingsModel s;
    const std::string long_item(100, 'x');
    apply_language_file(s, crlf({header,
                                 "items",
                                 "",
                                 "117=TRadioGroup",
                                 "Off",
                                 "50 Hz",
                                 "60 Hz",
                                 long_item,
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
    // Four lines for five items: the next header becomes the fifth, and spectrum_smoothing keeps
    // its own; "None" ... "Peaks" then are lines without a blank or "=".
    EXPECT_EQ(s.items(hum_mode),
              (std::vector<std::string>{"Off", "50 Hz", "60 Hz", long_item, "148=TRadioGroup"}));
    EXPECT_EQ(s.items(spectrum_smoothing),
              (std::vector<std::string>{"Keine", "Mittel", "Hoch", "Spitzen"}));
    // Item lines are not split at blanks or "=", and a control never gains items.
    EXPECT_EQ(s.items(lcd_colour),
              (std::vector<std::string>{"green", "blue=ish", "red x", "yours"}));
    // The header at the very end takes no lines: the items stay.
    EXPECT_EQ(s.items(level_meter_mode),
              (std::vector<std::string>{"Spitze", "Effektiv", "Dynamik"}));
}

TEST(LanguageReader, ItemsByKindAndTag) {
    SettingsModel s;
    // The combo boxes get known items first, so the test can see that the file leaves them as they
    // were.
    s.set_items(key_choice, {"1:", "2:"});
    s.set_items(input_device, {"hw:0", "hw:1"});
    apply_language_file(
        s, crlf({header, "items",
                 // A radio group outside the items class is still renamed.
                 "56=TRadioGroup", "Butterworth", "Chebyshev 3 dB",
                 // Combo boxes only in the items class; their lines are taken all the same.
                 "154=TComboBox", "one", "two", "160=TComboBox", "card a", "card b",
                 // A check box takes no lines: the next line is read as an entry.
                 "45=TCheckBox", "152=TRadioGroup", "Peak", "RMS", "Dynamic"}));
    EXPECT_EQ(s.items(iir_response), (std::vector<std::string>{"Butterworth", "Chebyshev 3 dB"}));
    EXPECT_EQ(s.items(key_choice), (std::vector<std::string>{"1:", "2:"}));
    EXPECT_EQ(s.items(input_device), (std::vector<std::string>{"hw:0", "hw:1"}));
    EXPECT_EQ(s.items(level_meter_mode), (std::vector<std::string>{"Peak", "RMS", "Dynamic"}));
    // The check box header in items set no caption for 45: item headers never reach the caption
    // table.
    EXPECT_EQ(s.caption(iir_highpass_on), "aktiv");
}

// A list cut short by the end of the file replaces only the lines it has. Here two lines arrive,
// and the last three of the five entries keep their built-in texts.
TEST(LanguageReader, AFileEndingInsideAnItemListKeepsTheRest) {
    SettingsModel s;
    apply_language_file(s, crlf({header, "items", "117=TRadioGroup", "off", "50 Hz"}));
    EXPECT_EQ(s.items(hum_mode),
              (std::vector<std::string>{"off", "50 Hz", "60 Hz", "feste Freq", "freilaufend"}));
}

// The template is written as first.~lng~ in the given folder. It holds the header, version and
// language lines, then the captions in a fixed order, then the items. Of the sampled captions,
// only the peak filter check box, 143, is left out.
TEST_F(LanguageFile, TemplateListsEveryTranslatableText) {
    SettingsModel s;
    ASSERT_TRUE(save_language_template(s, dir));
    const std::string t = read_text(dir / "first.~lng~");
    EXPECT_TRUE(t.starts_with(crlf({header, "version=0.7a", "language=first", "", "captions", "",
                                    "1000=Filtereinstellungen", "1=IIR Filter", "5=Hochpaß"})));
    for (const std::string line : {"39=Digital Signal Verarbeitungs Software ", "117=Brummfilter",
                                   "143=aktiv", "174=SummAus"}) {
        // CR LF on both sides makes this a whole-line match, so a line such as 2143=aktiv could
        // not count as 143=aktiv.
        const bool present = t.find("\r\n" + line + "\r\n") != std::string::npos;
        EXPECT_EQ(present, line != "143=aktiv") << line;  // the peak filter box is not listed
    }
    // The panel texts, 2000 to 2007 and 3000 to 3017, follow the last caption 174. Two blank lines
    // come before and after the items section name, and one blank line separates item lists.
    EXPECT_NE(t.find(crlf({"174=SummAus",
                           "2000=spektral",
                           "2001=Reduktion",
                           "2002=Netzbrummen",
                           "2003=bis",
                           "2004=Auto-Kerbfilter",
                           "2005=stetig",
                           "2006=Breite",
                           "2007=Geringe Verzögerung",
                           "3000=Speicher %1: %2 (Klick ruft ihn ab; speichern im Optionsfenster)",
                           "3001=Speicher %1 (Klick ruft ihn ab; speichern im Optionsfenster)",
                           "3002=Anzeige: Signalverlauf, Spektrum oder S/N und Pegel (Klick: die "
                           "nächste)",
                           "3003=Statusspalte: IIR-, FIR- oder die übrigen Filter (Klick: die "
                           "nächste)",
                           "3004=DSP aus: keine Filterung, der Ausgang stumm (nochmals klicken zum "
                           "Filtern)",
                           "3005=Lautstärke 6 dB lauter",
                           "3006=Lautstärke 6 dB leiser",
                           "3007=Stummschaltung ein oder aus",
                           "3008=Programm beenden; die Einstellungen werden gespeichert",
                           "3009=Optionen: alle Filtereinstellungen, die Speicher, die Soundkarte",
                           "3010=Lautst.",
                           "3011=Spitze",
                           "3012=Effektiv",
                           "3013=Dynamik",
                           "3014=Kein Ton",
                           "3015=Eingang %1 ausgefallen",
                           "3016=Ausgang %1 ausgefallen",
                           "3017=Neuer Versuch jede Sekunde",
                           "",
                           "",
                           "items",
                           "",
                           "",
                           "117=TRadioGroup",
                           "aus",
                           "50 Hz",
                           "60 Hz",
                           "feste Freq",
                           "freilaufend",
                           "",
                           "148=TRadioGroup"})),
              std::string::npos);
    // The final list ends the file; its last line still carries a CR LF and no blank line follows.
    EXPECT_TRUE(t.ends_with(crlf({"152=TRadioGroup", "Spitze", "Effektiv", "Dynamik"})));
    // CR LF everywhere; UTF-8; one caption line per control of the caption class.
    size_t lf = 0, crlf_count = 0;
    // Counts each LF and those that follow a CR; equal counts mean no bare LF line end anywhere.
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '\n') continue;
        ++lf;
        if (i > 0 && t[i - 1] == '\r') ++crlf_count;
    }
    EXPECT_EQ(lf, crlf_count);
    // An LCD colour entry with a non-ASCII letter must appear as UTF-8 bytes.
    EXPECT_NE(t.find("149=TRadioGroup\r\nLCDgr\xC3\xBCn\r\n"), std::string::npos);
    size_t captions = 0;
    // Counts ids whose current caption appears as a whole id=text line and whose tag is in the
    // caption class. The expected total is 74.
    for (int id = 0; id < SettingsModel::count; ++id)
        if (t.find("\r\n" + std::to_string(id) + "=" + s.caption(id) + "\r\n") !=
                std::string::npos &&
            caption_class(s.tag(id)))
            ++captions;
    EXPECT_EQ(captions, 74u);

    // Written twice: identical.
    ASSERT_TRUE(save_language_template(s, dir));
    EXPECT_EQ(read_text(dir / "first.~lng~"), t);
}

// The panel's tooltips and LCD words come at numbers of their own, with room for a sentence;
// a caption stays cut at 64 characters.
TEST_F(LanguageFile, PanelTextsComeFromTheFile) {
    // Panel texts are kept in s.panel, apart from the caption table. 3002 keeps all 100
    // characters, while caption 5 in the same file is cut to 64. Ids not in the file, such as the
    // volume-down tip, keep their built-in text, and 3018, past the last panel text, is passed in
    // as well.
    SettingsModel s;
    const std::string long_tip(100, 'x');
    apply_language_file(s, crlf({header, "captions", "3005=Volume up by 6 dB", "3002=" + long_tip,
                                 "3018=beyond the texts", "5=" + long_tip}));
    EXPECT_EQ(s.panel.text(volume_up_tip), "Volume up by 6 dB");
    EXPECT_EQ(s.panel.text(view_tip), long_tip);
    EXPECT_EQ(s.panel.text(volume_down_tip), "Lautstärke 6 dB leiser");  // built in
    EXPECT_EQ(s.caption(5), std::string(64, 'x'));
}

TEST_F(LanguageFile, TranslatedTemplateReadsBackIntoAFreshDialog) {
    // Changed texts include trailing blanks, an = inside an item and a non-ASCII letter, all of
    // which must survive writing and loading.
    SettingsModel a;
    a.set_title("Filter settings");
    a.set_caption(about_line, "Digital Signal Processing Software ");
    a.set_caption(fir_band1_absolute_width_on, "abs. width");
    a.set_caption(more_filters_page, "Extended filters ");
    a.set_items(hum_mode, {"off", "50 Hz", "60 Hz", "fixed", "free = running"});
    a.set_item(lcd_colour, 0, "LCD grün");
    ASSERT_TRUE(save_language_template(a, dir));
    // Renaming is needed because the search accepts only .lng files and would pass over
    // first.~lng~.
    fs::rename(dir / "first.~lng~", dir / "english.lng");

    SettingsModel b;
    ASSERT_TRUE(load_language_file(b, dir));
    EXPECT_EQ(b.title(), a.title());
    // Every id's caption and item list must match after the round trip, not only the ones that
    // were changed.
    for (int id = 0; id < SettingsModel::count; ++id) {
        EXPECT_EQ(b.caption(id), a.caption(id)) << a.name(id);
        EXPECT_EQ(b.items(id), a.items(id)) << a.name(id);
    }
}

TEST_F(LanguageFile, CreateLngfileButtonWritesTheTemplateInTheWorkingFolder) {
    // Loading a title first shows that the template carries the program's current texts, not the
    // built-in ones.
    auto k = std::make_unique<ProgramCore>();
    // The title as a language file brings it.
    write_text(dir / "title.lng", crlf({header, "", "captions", "", "1000=Mein Titel"}));
    ASSERT_TRUE(k->read_language(dir / "title.lng"));
    ASSERT_EQ(k->settings().title(), "Mein Titel");
    const fs::path before = fs::current_path();
    // The button writes into the current working folder, so the test switches into the temporary
    // folder just around the click.
    fs::current_path(dir);
    k->click_control(create_language_file);
    // Restored before any check, so later tests do not run in a folder that TearDown removes.
    fs::current_path(before);
    EXPECT_TRUE(read_text(dir / "first.~lng~").starts_with(header + "\r\n"));
    EXPECT_NE(read_text(dir / "first.~lng~").find("\r\n1000=Mein Titel\r\n"), std::string::npos);
}

TEST_F(LanguageFile, ATemplateThatCannotBeWrittenSaysWhy) {
    SettingsModel s;
    std::string why;
    // The target folder does not exist, so writing fails, and the reason must name the template
    // file.
    EXPECT_FALSE(save_language_template(s, dir / "missing", &why));
    EXPECT_NE(why.find("first.~lng~"), std::string::npos) << why;
}

// Garbage and every truncation of a real file: nothing crashes and no control gains or loses
// items.
TEST(LanguageReader, GarbageAndTruncatedFilesAreHandled) {
    // Every third prefix of the German template is read, so cuts fall at many places inside lines.
    // Each must leave hum_mode with its five items.
    const std::string t = language_template(SettingsModel{});
    for (size_t n = 0; n <= t.size(); n += 3) {
        SettingsModel s;
        apply_language_file(s, t.substr(0, n));
        ASSERT_EQ(s.items(hum_mode).size(), 5u);
    }
    // A fixed seed makes each round's input the same on every run, so a failure can be repeated.
    std::mt19937 rng(4711);
    const std::string alphabet = "0123456789= \r\n+-abcdefgh\xC3\xA4\x80\xFF";
    for (int round = 0; round < 300; ++round) {
        // Rounds divisible by 3 have no header and should apply nothing; odd rounds start in
        // items, the rest in captions. Every fifth round uses raw random bytes instead of the
        // alphabet.
        std::string g =
            round % 3 == 0 ? "" : header + "\r\n" + (round % 2 ? "items\r\n" : "captions\r\n");
        // From zero up to 1999 characters per round.
        const size_t len = rng() % 2000;
        for (size_t i = 0; i < len; ++i)
            g += round % 5 == 0 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
        SettingsModel s;
        apply_language_file(s, g);
        // Both lists must keep their built-in sizes, four and three, whatever the input.
        ASSERT_EQ(s.items(spectrum_smoothing).size(), 4u);
        ASSERT_EQ(s.items(level_meter_mode).size(), 3u);
    }
}

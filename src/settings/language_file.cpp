/*
 * Reads translation files for the options dialog into a SettingsModel and writes a template from
 * it. find_language_file picks a file by name and header, read_language_file loads its bytes under
 * a size cap, and apply_language_file splits them into lines and walks the sections. There each
 * "number=text" caption goes to the title, an extended caption, a panel text or a component
 * caption, and item lists are replaced line by line. language_template writes the same layout with
 * one text per line, in the form the parser reads.
 */
#include "settings/language_file.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "files/pending_file.h"
#include "settings/codepage.h"
#include "settings/config_file.h"
#include "settings/settings_model.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";
constexpr size_t value_max = 64;  // characters of a caption
constexpr size_t tip_max = 200;   // characters of a panel text
// No translation comes near this; a bigger "*.lng" is not read into memory at start-up.
constexpr std::uintmax_t language_file_max_bytes = 4u << 20;

// Only one mark is removed; a second one stays part of the text.
std::string_view skip_bom(std::string_view s) {
    if (s.starts_with(bom)) s.remove_prefix(bom.size());
    return s;
}

// Lines end in CR LF, LF or CR; a last line without an end still counts.
std::vector<std::string_view> split_lines(std::string_view s) {
    // Example: "a\r\nb\rc\n" gives "a", "b", "c", while "a\n\n" gives "a" and one empty line,
    // since each end marker closes one line. The views point into s, so s must outlive the result.
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r' && s[i] != '\n') continue;
        lines.push_back(s.substr(start, i - start));
        // A CR directly followed by LF is one line end; without this step a CR LF file would get
        // an empty line after each of its lines.
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < s.size()) lines.push_back(s.substr(start));
    return lines;
}

// The integer a key begins with: leading blanks, an optional sign, digits; 0 without digits.
// Numbers too large to name anything read as -1.
long key_number(std::string_view key) {
    size_t i = 0;
    while (i < key.size() && key[i] == ' ') ++i;
    bool negative = false;
    if (i < key.size() && (key[i] == '+' || key[i] == '-')) negative = key[i++] == '-';
    long v = 0;
    for (; i < key.size() && key[i] >= '0' && key[i] <= '9'; ++i) {
        v = v * 10 + (key[i] - '0');
        // Stopping at this bound keeps a long run of digits from overflowing. Examples: " -12x"
        // reads -12, "abc" reads 0, "99999999" reads -1.
        if (v > 1000000) return -1;
    }
    return negative ? -v : v;
}

enum class Section { none, captions, items, other_strings };

// A text on a line of its own: a line break inside would shift every following line.
std::string one_line(std::string s) {
    // Example: "a\r\nb" becomes "a  b", since each break character turns into its own blank.
    std::replace_if(
        s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return s;
}

bool ends_with_lng(const std::string& name) {
    if (name.size() < 4) return false;
    // The comparison ignores case, so "de.LNG" counts; a name shorter than four characters cannot
    // hold the extension.
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".lng";
}

}  // namespace

bool has_caption(ComponentKind k) {
    // Seven kinds qualify; every other kind, comboboxes included, gets no caption line in the
    // template.
    switch (k) {
        case ComponentKind::label:
        case ComponentKind::radiogroup:
        case ComponentKind::statictext:
        case ComponentKind::checkbox:
        case ComponentKind::tabsheet:
        case ComponentKind::button:
        case ComponentKind::groupbox:
            return true;
        default:
            return false;
    }
}

fs::path find_language_file(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> found;
    // An error opening or stepping through the directory ends the loop with whatever was found so
    // far. A file whose type cannot be read is left out, because is_regular_file then returns
    // false.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code fec;
        if (ends_with_lng(p.filename().string()) && it->is_regular_file(fec)) found.push_back(p);
    }
    if (found.empty()) return {};
    // The directory's own order is arbitrary on Linux; by name the choice is repeatable.
    const fs::path first = *std::min_element(found.begin(), found.end());

    // Only the first 64 bytes are read, so the header must open the first line. A file that cannot
    // be opened yields zero bytes and fails the header test.
    std::ifstream in(first, std::ios::binary);
    char head[64] = {};
    in.read(head, sizeof head);
    std::string_view line = skip_bom({head, static_cast<size_t>(in.gcount())});
    // Without a line end find_first_of gives npos, and min then keeps all bytes read.
    line = line.substr(0, std::min(line.find_first_of("\r\n"), line.size()));
    if (line.size() >= language_header.size() &&
        line.substr(0, language_header.size()) == language_header)
        return first;
    return {};
}

void apply_language_file(SettingsModel& s, std::string_view file) {
    file = skip_bom(file);
    std::string converted;
    // Text that is not valid UTF-8 is taken as Windows-1252 and converted. converted is declared
    // outside the branch because file and every line view point into it until the function
    // returns.
    if (!is_valid_utf8(file)) {
        converted = cp1252_to_utf8(file);
        file = converted;
    }
    const std::vector<std::string_view> lines = split_lines(file);

    Section sec = Section::none;
    // i also advances inside the items branch, which consumes the item lines that follow a header
    // line.
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line == "captions") {
            sec = Section::captions;
            continue;
        }
        if (line == "items") {
            sec = Section::items;
            continue;
        }
        if (line == "otherstrings") {
            sec = Section::other_strings;
            continue;
        }
        // Lines with neither a blank nor "=" are dropped before the section test, so empty lines
        // and bare words never reach key_number.
        const size_t blank = line.find(' ');
        const size_t eq = line.find('=');
        if (blank == std::string_view::npos && eq == std::string_view::npos) continue;
        if (sec == Section::none || sec == Section::other_strings) continue;

        // The key ends at the first blank, or at "=" when there is no blank. Example: "12 =x"
        // gives key "12" and, from the "=", the value "x".
        const long n = key_number(line.substr(0, blank != std::string_view::npos ? blank : eq));
        if (sec == Section::captions) {
            // Without "=" the whole line serves as the value.
            const std::string_view whole =
                eq != std::string_view::npos ? line.substr(eq + 1) : line;
            // Captions are cut to value_max characters, while a panel text below is cut from the
            // uncut text with tip_max.
            const std::string_view value = whole.substr(0, utf8_prefix(whole, value_max));
            if (n == dialogtitle_id) {
                s.set_title(std::string(value));
            } else if (n >= extended_caption_base && n < extended_caption_base + extended_count) {
                s.extended.set_caption(static_cast<int>(n - extended_caption_base),
                                       std::string(value));
            } else if (n >= panel_text_base && n < panel_text_base + panel_text_count) {
                // A tooltip says a sentence: more room than a caption.
                s.panel.set_text(static_cast<int>(n - panel_text_base),
                                 std::string(whole.substr(0, utf8_prefix(whole, tip_max))));
            } else if (n >= 0 && n < SettingsModel::count &&
                       caption_class(s.tag(static_cast<int>(n)))) {
                // A component caption is set only when n names an existing component whose Tag
                // passes caption_class.
                s.set_caption(static_cast<int>(n), std::string(value));
            }
            continue;
        }
        // Items: the control's own item count decides how many lines follow, whole; a file
        // renames items, it never adds or removes any.
        if (n < 0 || n >= SettingsModel::count) continue;
        const int id = static_cast<int>(n);
        const ComponentKind kind = s.kind(id);
        bool apply;
        // Only comboboxes and radio groups take item lines. For any other kind only the header
        // line is skipped, and the lines after it are read as ordinary keyed lines.
        if (kind == ComponentKind::combobox) {
            apply = items_class(s.tag(id));
        } else if (kind == ComponentKind::radiogroup) {
            apply = s.tag(id) != -2;
        } else {
            continue;
        }
        // The current item count decides how many lines are consumed, applied or not, so a control
        // whose Tag blocks the change still uses up its lines and the next header lands right.
        // Example: a header for a control with three items takes the next three lines as items 0
        // to 2; if the file ends sooner, only the lines present are used.
        const size_t count = s.items(id).size();
        for (size_t k = 0; k < count && i + 1 < lines.size(); ++k) {
            ++i;
            if (apply) s.set_item(id, static_cast<int>(k), std::string(lines[i]));
        }
    }
}

bool read_language_file(SettingsModel& s, const fs::path& file, std::string* error) {
    auto failed = [&](const std::string& why) {
        if (error != nullptr) *error = "cannot read " + file.string() + ": " + why;
        return false;
    };
    std::error_code ec;
    // file_size also fails for a missing file, and the system's message becomes the reason.
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return failed(ec.message());
    if (size > language_file_max_bytes) return failed("too large for a language file");
    std::ifstream in(file, std::ios::binary);
    if (!in) return failed("cannot open");
    // The buffer is sized from file_size and then cut to what was actually read. If the file
    // shrank in between, the short read sets failbit but not badbit, so the shorter text is kept.
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    if (in.bad()) return failed("read error");
    text.resize(static_cast<size_t>(in.gcount()));
    apply_language_file(s, text);
    return true;
}

bool load_language_file(SettingsModel& s, const fs::path& dir, std::string* error) {
    const fs::path file = find_language_file(dir);
    // With no file found, false comes back and error is left untouched; otherwise the result of
    // reading is passed on.
    return !file.empty() && read_language_file(s, file, error);
}

std::string language_template(const SettingsModel& s) {
    std::string out;
    auto line = [&out](std::string_view l) {
        out += l;
        // Every line ends in CR LF, empty ones included.
        out += "\r\n";
    };
    line(language_header);
    line("version=0.7a");
    line("language=first");
    line("");
    line("captions");
    line("");
    // The title always comes first under 1000, even when empty. Empty component captions are left
    // out, but extended and panel texts are written for every index, empty or not.
    line("1000=" + one_line(s.title()));
    for (int id = 0; id < SettingsModel::count; ++id) {
        if (!has_caption(s.kind(id)) || !caption_class(s.tag(id))) continue;
        const std::string& caption = s.caption(id);
        if (!caption.empty()) line(std::to_string(id) + "=" + one_line(caption));
    }
    for (int id = 0; id < extended_count; ++id)
        line(std::to_string(extended_caption_base + id) + "=" + one_line(s.extended.caption(id)));
    for (int id = 0; id < panel_text_count; ++id)
        line(std::to_string(panel_text_base + id) + "=" +
             one_line(s.panel.text(static_cast<PanelText>(id))));
    line("");
    line("");
    line("items");
    line("");
    for (int id = 0; id < SettingsModel::count; ++id) {
        const ComponentKind kind = s.kind(id);
        if ((kind != ComponentKind::combobox && kind != ComponentKind::radiogroup) ||
            !items_class(s.tag(id)))
            continue;
        // Each listed control gets an empty line, a "number=class" line, then exactly its items
        // one per line: the count apply_language_file consumes after a header.
        line("");
        line(std::to_string(id) + "=" + class_name(kind));
        for (const std::string& item : s.items(id)) line(one_line(item));
    }
    return out;
}

bool save_language_template(const SettingsModel& s, const fs::path& dir, std::string* error) {
    // The whole template text and the error out-parameter go to replace_file, and its result is
    // returned as is.
    return replace_file(dir / language_template_name, language_template(s), error);
}

}  // namespace ks

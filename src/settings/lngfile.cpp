/*
 * Loads a translation file into a tsettings and builds a template from one. lngload picks the
 * first "*.lng" by name whose first line carries lngheader, reads it under a size cap and hands
 * the text to lngapply. lngapply splits the text into lines and walks the "captions" and "items"
 * sections: caption lines set the title or a component caption, and an item header line takes the
 * lines after it as that control's items. lngtemplate writes captions and item lists in the layout
 * lngapply reads, and lngsave stores it as lngtemplatename.
 */
#include "settings/lngfile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "settings/codepage.h"
#include "settings/inifile.h"
#include "settings/optionen.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";
constexpr size_t valuemax = 64;  // characters of a caption
// No translation comes near this; a bigger "*.lng" is not read into memory at start-up.
constexpr std::uintmax_t lngmaxbytes = 4u << 20;

// A single leading mark is stripped; the rest of the text is left as it is.
std::string_view skipbom(std::string_view s) {
    if (s.starts_with(bom)) s.remove_prefix(bom.size());
    return s;
}

// Lines end in CR LF, LF or CR; a last line without an end still counts.
std::vector<std::string_view> splitlines(std::string_view s) {
    // The views point into s, so s must stay alive as long as they are used. Example: "x\ry\r\n"
    // yields "x" and "y".
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r' && s[i] != '\n') continue;
        lines.push_back(s.substr(start, i - start));
        // CR LF counts as one line end, not two; otherwise empty lines would appear between all
        // lines of a Windows file.
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < s.size()) lines.push_back(s.substr(start));
    return lines;
}

// The integer a key begins with: leading blanks, an optional sign, digits; 0 without digits.
// Numbers too large to name anything read as -1.
long keynumber(std::string_view key) {
    size_t i = 0;
    while (i < key.size() && key[i] == ' ') ++i;
    bool negative = false;
    if (i < key.size() && (key[i] == '+' || key[i] == '-')) negative = key[i++] == '-';
    long v = 0;
    for (; i < key.size() && key[i] >= '0' && key[i] <= '9'; ++i) {
        v = v * 10 + (key[i] - '0');
        // Example: "42=Ok" reads 42 and "=Ok" reads 0, while a digit run past the bound, such as
        // "12345678", reads -1 and names no component.
        if (v > 1000000) return -1;
    }
    return negative ? -v : v;
}

enum class section { none, captions, items, otherstrings };

// A text on a line of its own: a line break inside would shift every following line.
std::string oneline(std::string s) {
    // Each CR or LF becomes a blank, so the template keeps one text per line.
    std::replace_if(
        s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return s;
}

bool endswithlng(const std::string& name) {
    // Case is ignored, so "EN.Lng" matches.
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".lng";
}

}  // namespace

bool iscaptionkind(ckind k) {
    // Seven kinds count as captioned; lngtemplate writes caption lines only for these.
    switch (k) {
        case ckind::label:
        case ckind::radiogroup:
        case ckind::statictext:
        case ckind::checkbox:
        case ckind::tabsheet:
        case ckind::button:
        case ckind::groupbox:
            return true;
        default:
            return false;
    }
}

fs::path lngfind(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> found;
    // A directory error stops the loop and keeps what was collected; a failed type check counts as
    // not a regular file.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code fec;
        if (endswithlng(p.filename().string()) && it->is_regular_file(fec)) found.push_back(p);
    }
    if (found.empty()) return {};
    // The directory's own order is arbitrary on Linux; by name the choice is repeatable.
    const fs::path first = *std::min_element(found.begin(), found.end());

    // Only up to 64 bytes are checked. If the file cannot be opened, gcount is 0 and the header
    // test fails.
    std::ifstream in(first, std::ios::binary);
    char head[64] = {};
    in.read(head, sizeof head);
    std::string_view line = skipbom({head, static_cast<size_t>(in.gcount())});
    // The line is cut at the first CR or LF; with none, all bytes read stay.
    line = line.substr(0, std::min(line.find_first_of("\r\n"), line.size()));
    if (line.size() >= lngheader.size() && line.substr(0, lngheader.size()) == lngheader)
        return first;
    return {};
}

void lngapply(tsettings& s, std::string_view file) {
    file = skipbom(file);
    std::string converted;
    // converted lives to the end of the function because file, and all line views made from it,
    // refer to its bytes after conversion from Windows-1252.
    if (!validutf8(file)) {
        converted = cp1252toutf8(file);
        file = converted;
    }
    const std::vector<std::string_view> lines = splitlines(file);

    section sec = section::none;
    // The inner item loop also moves i forward, so item lines are not seen again as keyed lines.
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line == "captions") {
            sec = section::captions;
            continue;
        }
        if (line == "items") {
            sec = section::items;
            continue;
        }
        if (line == "otherstrings") {
            sec = section::otherstrings;
            continue;
        }
        // A line with neither a blank nor "=" is skipped here, which covers empty lines between
        // entries.
        const size_t blank = line.find(' ');
        const size_t eq = line.find('=');
        if (blank == std::string_view::npos && eq == std::string_view::npos) continue;
        if (sec == section::none || sec == section::otherstrings) continue;

        // The key runs up to the first blank, else up to "="; "5 =Close" therefore reads 5.
        const long n = keynumber(line.substr(0, blank != std::string_view::npos ? blank : eq));
        if (sec == section::captions) {
            // A caption line without "=" uses the whole line as its value.
            std::string_view value = eq != std::string_view::npos ? line.substr(eq + 1) : line;
            value = value.substr(0, utf8prefix(value, valuemax));
            if (n == dialogtitle_id) {
                s.settitle(std::string(value));
            } else if (n >= 0 && n < tsettings::count && captionclass(s.tag(static_cast<int>(n)))) {
                s.setcaption(static_cast<int>(n), std::string(value));
            }
            continue;
        }
        // Items: the control's own item count decides how many lines follow, whole; a file
        // renames items, it never adds or removes any.
        if (n < 0 || n >= tsettings::count) continue;
        // The range check above keeps this cast exact.
        const int id = static_cast<int>(n);
        const ckind kind = s.kind(id);
        bool apply;
        // Other kinds take no item lines; their header is dropped and the following lines are
        // parsed normally.
        if (kind == ckind::combobox) {
            apply = itemsclass(s.tag(id));
        } else if (kind == ckind::radiogroup) {
            apply = s.tag(id) != -2;
        } else {
            continue;
        }
        // The control's present item count fixes how many lines are taken, even when apply is
        // false, so the lines after stay aligned. Example: two items take the next two lines; at
        // the end of the file fewer are taken.
        const size_t count = s.items(id).size();
        for (size_t k = 0; k < count && i + 1 < lines.size(); ++k) {
            ++i;
            if (apply) s.setitem(id, static_cast<int>(k), std::string(lines[i]));
        }
    }
}

bool lngload(tsettings& s, const fs::path& dir, std::string* error) {
    const fs::path file = lngfind(dir);
    // No language file returns false without setting error.
    if (file.empty()) return false;
    auto failed = [&](const std::string& why) {
        if (error != nullptr) *error = "cannot read " + file.string() + ": " + why;
        return false;
    };
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return failed(ec.message());
    if (size > lngmaxbytes) return failed("too large for a language file");
    std::ifstream in(file, std::ios::binary);
    if (!in) return failed("cannot open");
    // The buffer follows file_size but is trimmed to gcount; a short read is not bad() and keeps
    // the bytes read.
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    if (in.bad()) return failed("read error");
    text.resize(static_cast<size_t>(in.gcount()));
    lngapply(s, text);
    return true;
}

std::string lngtemplate(const tsettings& s) {
    std::string out;
    auto line = [&out](std::string_view l) {
        out += l;
        // Each line, empty or not, gets CR LF.
        out += "\r\n";
    };
    line(lngheader);
    line("version=0.7a");
    line("language=first");
    line("");
    line("captions");
    line("");
    // The title goes out first under 1000, even if empty; empty component captions are skipped.
    line("1000=" + oneline(s.title()));
    for (int id = 0; id < tsettings::count; ++id) {
        if (!iscaptionkind(s.kind(id)) || !captionclass(s.tag(id))) continue;
        const std::string& caption = s.caption(id);
        if (!caption.empty()) line(std::to_string(id) + "=" + oneline(caption));
    }
    line("");
    line("");
    line("items");
    line("");
    for (int id = 0; id < tsettings::count; ++id) {
        const ckind kind = s.kind(id);
        if ((kind != ckind::combobox && kind != ckind::radiogroup) || !itemsclass(s.tag(id)))
            continue;
        // An empty line, then "number=class", then every item on its own line, matching what
        // lngapply consumes.
        line("");
        line(std::to_string(id) + "=" + classname(kind));
        for (const std::string& item : s.items(id)) line(oneline(item));
    }
    return out;
}

bool lngsave(const tsettings& s, const fs::path& dir, std::string* error) {
    // The result of replacefile, with its error text, is passed back unchanged.
    return replacefile(dir / lngtemplatename, lngtemplate(s), error);
}

}  // namespace ks

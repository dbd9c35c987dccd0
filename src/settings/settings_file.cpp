/*
 * Converts the memories' extended settings to a sectioned key = value text and back, and reads and
 * writes that text as a file. Encoding writes memory 0 without a header, then one [memory N]
 * section per memory, each followed by the lines kept from the last read for that section, then
 * any unknown sections. Decoding walks the text line by line, tracking the current slot (-1 inside
 * an unknown section), and either stores a parsed value, keeps the raw line, or adds a note.
 * Loading caps the size before decoding; saving encodes and replaces the file.
 */
#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/pending_file.h"

namespace ks {

namespace {

// A settings file is a few hundred bytes; this only keeps a wrong file from filling memory.
constexpr size_t settings_file_max = 1 << 20;

// Strips spaces, tabs, CR and VT from both ends, so lines of a CRLF file read like those of an LF
// file.
std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// ASCII only: bytes outside A-Z, UTF-8 letters among them, are left as they are.
std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// "memory 3" (any case, any spaces) is memory 3; -1 for anything else.
int memory_of(std::string_view section) {
    // Spaces and tabs anywhere are dropped, so "Memory  3" becomes "memory3".
    std::string s;
    for (const char c : lower(section))
        if (c != ' ' && c != '\t') s += c;
    // Exactly seven characters allows one digit only: "memory 12" gives -1, as does a digit not
    // below preset_slots; "memory 0" gives slot 0.
    if (s.size() != 7 || s.compare(0, 6, "memory") != 0) return -1;
    const int n = s[6] - '0';
    return n >= 0 && n < preset_slots ? n : -1;
}

std::string section_name(int slot) {
    // Slot 0 has the name "", the section under which lines before the first header are kept.
    return slot == 0 ? std::string() : "memory " + std::to_string(slot);
}

}  // namespace

std::filesystem::path settings_file_beside(const std::filesystem::path& config) {
    return config.parent_path() / settings_file_name;
}

std::string encode_settings_file(const Presets& presets) {
    std::string out =
        "# Sonavik-Klangsieb: the settings that config.dat has no room for, as\n"
        "# klangsieb-file --set takes them. Before the first section: the settings at the last\n"
        "# exit, with those of the program that no memory keeps; [memory N]: memory N.\n";
    // Appends each kept line filed under the section, in the order they were read.
    const auto kept = [&](const std::string& section) {
        for (const KeptSetting& k : presets.kept_settings)
            if (k.section == section) out += k.line + "\n";
    };
    for (int slot = 0; slot < preset_slots; ++slot) {
        // Slot 0 gets no header, so its keys stand before the first section, where decoding reads
        // them as slot 0.
        if (slot > 0) {
            out += "\n[" + section_name(slot) + "]\n";
            // The memory's name is written only as a comment, which decoding skips, so it is not
            // read back from this file.
            if (const std::string name = presets.name(slot); !name.empty())
                out += "# " + name + "\n";
        }
        // Slot 0 writes every extended key; a memory writes only those in_memories() accepts.
        for (int id = 0; id < extended_count; ++id)
            if (slot == 0 || in_memories(id))
                out += std::string(extended_info(id).key) + " = " +
                       format_extended(id, presets.extended(slot, id)) + "\n";
        kept(section_name(slot));
    }
    // Sections of a newer version, as they came.
    std::vector<std::string> others;
    for (const KeptSetting& k : presets.kept_settings) {
        // "" and memory sections were written with their slots above; each remaining section name
        // is gathered once, in first-seen order.
        if (k.section.empty() || memory_of(k.section) >= 0) continue;
        bool seen = false;
        for (const std::string& o : others) seen = seen || o == k.section;
        if (!seen) others.push_back(k.section);
    }
    for (const std::string& section : others) {
        out += "\n[" + section + "]\n";
        kept(section);
    }
    return out;
}

void decode_settings_file(Presets& presets, std::string_view text, std::string_view name,
                          std::vector<std::string>& notes) {
    // A leading UTF-8 byte order mark is dropped so the first line reads as a key.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Kept lines are replaced, not added to, so a second read does not double them; extended
    // values not in the text keep theirs.
    presets.kept_settings.clear();
    // Lines before any header belong to slot 0, the state at the last exit.
    int slot = 0;
    std::string section;  // as kept lines are filed: "" or "memory N" or an unknown name
    int line_number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // A last line without '\n' is still read, and the loop ends once it is consumed.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        // Prefix of every note for this line, such as "klangsieb.conf:7: ".
        const std::string at = std::string(name) + ":" + std::to_string(line_number) + ": ";
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // With no ']' the rest of the line is taken, then rejected by the check below; text
            // after ']' is ignored, so "[memory 1] x" opens memory 1.
            const std::string_view inside = trim(line.substr(1, close - 1));
            if (close == std::string_view::npos || inside.empty()) {
                notes.push_back(at + "'" + std::string(line) +
                                "' is not a section such as [memory 1]; skipped");
                continue;
            }
            slot = memory_of(inside);
            // An unknown section keeps its name as written (trimmed, case kept); slot -1 then
            // files every line until the next header as kept.
            section = slot >= 0 ? section_name(slot) : std::string(inside);
            if (slot < 0)
                notes.push_back(at + "unknown section [" + section + "]; its lines are kept");
            continue;
        }
        const size_t eq = line.find('=');
        // A line without '=' or with nothing before it, such as "= 5", is skipped.
        if (eq == std::string_view::npos || trim(line.substr(0, eq)).empty()) {
            notes.push_back(at + "'" + std::string(line) + "' is not 'key = value'; skipped");
            continue;
        }
        const std::string_view written = trim(line.substr(0, eq));
        // The key is lowercased for lookup, but a kept line keeps the spelling as written.
        const std::string key = lower(written);
        std::string_view value = trim(line.substr(eq + 1));
        // A comment after the value.
        for (size_t i = 0; i < value.size(); ++i) {
            // '#' or ';' starts a comment only at the value's start or after a space or tab: "15
            // # dB" gives "15", while "a#b" stays whole.
            if ((value[i] == '#' || value[i] == ';') &&
                (i == 0 || value[i - 1] == ' ' || value[i - 1] == '\t')) {
                value = trim(value.substr(0, i));
                break;
            }
        }
        const int id = find_extended(key);
        // In an unknown section every line is kept silently, its note having come with the header;
        // an unknown key in a known section is noted and kept.
        if (slot < 0 || id < 0) {
            if (slot >= 0) notes.push_back(at + "unknown key '" + key + "'; kept as it is");
            presets.kept_settings.push_back(
                {section, std::string(written) + " = " + std::string(value)});
            continue;
        }
        // Program settings in a memory section are neither stored nor kept, so they are gone after
        // the next save.
        if (slot > 0 && !in_memories(id)) {
            notes.push_back(at + key + " belongs before the first section, not to a memory; " +
                            "ignored");
            continue;
        }
        int v = 0;
        bool limited = false;
        // A non-empty result names what the key takes and means nothing was parsed; limited
        // reports a value that was moved into range.
        const std::string takes = parse_extended(id, value, v, limited);
        if (!takes.empty()) {
            notes.push_back(at + key + " takes " + takes + ", not '" + std::string(value) +
                            "'; left at " + format_extended(id, presets.extended(slot, id)));
            continue;
        }
        // A limited value is still stored, at its limited form v.
        if (limited)
            notes.push_back(at + key + " = " + std::string(value) + " is outside the range " +
                            extended_range(id) + "; " + format_extended(id, v) + " used");
        presets.set_extended(slot, id, v);
    }
}

bool save_settings_file(const Presets& presets, const std::filesystem::path& file,
                        std::string* error) {
    // The whole text is built before the replace, so encoding happens before any write.
    return replace_file(file, encode_settings_file(presets), error);
}

ConfigStatus load_settings_file(Presets& presets, const std::filesystem::path& file,
                                std::vector<std::string>& notes) {
    // Opened without waiting, so that a FIFO cannot block the program until someone writes.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Only a missing file is missing; any other open error makes the file unreadable.
    if (fd < 0) return errno == ENOENT ? ConfigStatus::missing : ConfigStatus::unreadable;
    struct stat st {};
    // Directories, FIFOs and devices are refused here, and the descriptor is closed before
    // returning.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ConfigStatus::not_a_file;
    }
    std::string text;
    char buf[4096];
    bool failed = false;
    // The check runs before each read, so text can pass the cap by up to one buffer; EINTR retries
    // the read.
    while (text.size() < settings_file_max) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    ::close(fd);
    // A read error discards everything read; presets stay as they were.
    if (failed) return ConfigStatus::unreadable;
    const std::string name = file.filename().string();
    if (text.size() >= settings_file_max) {
        text.resize(settings_file_max);
        // Cut to the cap, then back to the last '\n' so a cut-off line is not parsed; with no
        // newline in the first MiB nothing is read.
        text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n'));
        notes.push_back(name + ": longer than 1 MiB; only its beginning is read");
    }
    decode_settings_file(presets, text, name, notes);
    // Notes do not change the status: a file with unreadable lines is still ok.
    return ConfigStatus::ok;
}

}  // namespace ks

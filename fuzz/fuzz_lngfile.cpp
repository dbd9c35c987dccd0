// The language-file reader on arbitrary bytes. Besides crashes and sanitizer findings it
// checks that a file never adds or removes items, and that the template written from the
// result reads back to the same texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/language_file.h"
#include "settings/settings_model.h"

using namespace ks;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool listed_caption(const SettingsModel& s, int id) {
    return has_caption(s.kind(id)) && caption_class(s.tag(id)) && !s.caption(id).empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SettingsModel s;
    apply_language_file(s, {reinterpret_cast<const char*>(data), size});

    const SettingsModel fresh;
    SettingsModel back;
    apply_language_file(back, language_template(s));
    if (!s.title().empty()) check(back.title() == s.title());
    for (int id = 0; id < SettingsModel::count; ++id) {
        check(s.items(id).size() == fresh.items(id).size());
        if (listed_caption(s, id)) check(back.caption(id) == s.caption(id));
        if (s.kind(id) == ComponentKind::radiogroup && items_class(s.tag(id)))
            check(back.items(id) == s.items(id));
    }
    return 0;
}

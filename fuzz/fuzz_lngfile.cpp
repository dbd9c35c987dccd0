// The language-file reader on arbitrary bytes. Besides crashes and sanitizer findings it
// checks that a file never adds or removes items, and that the template written from the
// result reads back to the same texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/lngfile.h"
#include "settings/optionen.h"

using namespace ks;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool listedcaption(const tsettings& s, int id) {
    return iscaptionkind(s.kind(id)) && captionclass(s.tag(id)) && !s.caption(id).empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tsettings s;
    lngapply(s, {reinterpret_cast<const char*>(data), size});

    const tsettings fresh;
    tsettings back;
    lngapply(back, lngtemplate(s));
    if (!s.title().empty()) check(back.title() == s.title());
    for (int id = 0; id < tsettings::count; ++id) {
        check(s.items(id).size() == fresh.items(id).size());
        if (listedcaption(s, id)) check(back.caption(id) == s.caption(id));
        if (s.kind(id) == ckind::radiogroup && itemsclass(s.tag(id)))
            check(back.items(id) == s.items(id));
    }
    return 0;
}

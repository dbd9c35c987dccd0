/*
 * Builds each component's live state from its static definition, keeps values within what the
 * control allows, and reports changes to observers and change handlers. Every value change goes
 * through limit(), which reads the component's current range and items, so those must be stored
 * before a value is limited. Most setters return early when nothing changes; otherwise they notify
 * observers with the kind of change first. Value changes made by set() or setrange() then run the
 * component's handler.
 */
#include "settings/optionen.h"

#include <algorithm>
#include <cstring>

namespace ks {

namespace {

// Splits on '\n' with no trimming: null or "" gives no items, "a\nb" gives {"a","b"}, and "a\n"
// gives {"a",""}, because the text after the last newline is always added.
std::vector<std::string> splititems(const char* s) {
    std::vector<std::string> out;
    if (s == nullptr || *s == '\0') return out;
    const char* p = s;
    for (;;) {
        const char* e = std::strchr(p, '\n');
        if (e == nullptr) {
            out.emplace_back(p);
            break;
        }
        out.emplace_back(p, e);
        p = e + 1;
    }
    return out;
}

}  // namespace

tsettings::tsettings() {
    for (int i = 0; i < ncomponents; ++i) {
        const componentdef& d = componentinfo(i);
        tcomponent& c = c_[i];
        c.caption = d.caption;
        c.items = splititems(d.items);
        c.min.store(d.min);
        c.max.store(d.max);
        c.enabled.store(d.enabled);
        // Limited last, after items and range are in place, because limit() reads them from c_.
        c.value.store(limit(i, d.def));
    }
}

int tsettings::limit(int id, int v) const {
    const tcomponent& c = c_[id];
    switch (componentinfo(id).kind) {
        case ckind::trackbar:
            // The upper bound is raised to min when max < min, since std::clamp needs lo <= hi:
            // min 10 and max 5 pin every value at 10.
            return std::clamp(v, c.min.load(), std::max(c.min.load(), c.max.load()));
        case ckind::checkbox:
            return v != 0 ? 1 : 0;
        case ckind::radiogroup: {
            const int n = static_cast<int>(c.items.size());
            // -1 (nothing chosen) is kept; too high becomes the last item: with 3 items, 7 gives
            // 2, and with no items everything gives -1.
            if (v < -1) return -1;
            if (v >= n) return n - 1;
            return v;
        }
        case ckind::combobox: {
            const int n = static_cast<int>(c.items.size());
            // Unlike a radio group, any index outside the items means no selection: with 3 items,
            // 7 gives -1.
            return (v < 0 || v >= n) ? -1 : v;
        }
        default:
            return v;
    }
}

void tsettings::set(int id, int v, origin o) {
    const int nv = limit(id, v);
    tcomponent& c = c_[id];
    // Compared after limiting, so a value that limits to the current one changes nothing and fires
    // nothing.
    if (nv == c.value.load()) return;
    c.value.store(nv);
    // Observers hear of the new value before the handler runs.
    notify(id, change::value);
    const componentdef& d = componentinfo(id);
    if (d.kind == ckind::combobox && o == origin::code) return;
    fire(d.handler, id);
}

// Stores nothing and notifies no observer; only the handler runs.
void tsettings::click(int id, int arg) {
    fire(componentinfo(id).handler, id, arg);
}

void tsettings::setrange(int id, int min, int max) {
    tcomponent& c = c_[id];
    if (c.min.load() == min && c.max.load() == max) return;
    c.min.store(min);
    c.max.store(max);
    // The range is announced before any value it moves.
    notify(id, change::range);
    const int nv = limit(id, c.value.load());
    if (nv != c.value.load()) {
        c.value.store(nv);
        notify(id, change::value);
        // Here the handler fires for every kind, combo boxes included, unlike set() from code.
        fire(componentinfo(id).handler, id);
    }
}

void tsettings::setenabled(int id, bool e) {
    if (c_[id].enabled.exchange(e) != e) notify(id, change::enabled);
}

void tsettings::setcaption(int id, std::string s) {
    if (c_[id].caption == s) return;
    c_[id].caption = std::move(s);
    notify(id, change::caption);
}

// No equality check: observers always hear of the items. A value pushed out by the new items is
// limited and announced but fires no handler: a radio group at 4 given 3 items goes to 2.
void tsettings::setitems(int id, std::vector<std::string> items) {
    tcomponent& c = c_[id];
    c.items = std::move(items);
    notify(id, change::items);
    const int nv = limit(id, c.value.load());
    if (nv != c.value.load()) {
        c.value.store(nv);
        notify(id, change::value);
    }
}

void tsettings::setitem(int id, int index, std::string s) {
    tcomponent& c = c_[id];
    // An index outside the items is dropped without notice; the count is unchanged, so the value
    // needs no re-limiting.
    if (index < 0 || index >= static_cast<int>(c.items.size())) return;
    c.items[static_cast<size_t>(index)] = std::move(s);
    notify(id, change::items);
}

void tsettings::settext(int id, std::string s) {
    if (c_[id].text == s) return;
    c_[id].text = std::move(s);
    notify(id, change::text);
}

void tsettings::settitle(std::string s) {
    if (title_ == s) return;
    title_ = std::move(s);
    // Observers get dialogtitle_id here, which lies beyond every component index.
    notify(dialogtitle_id, change::title);
}

// Exact, case-sensitive comparison; the first match in creation order wins.
int tsettings::find(std::string_view name) {
    for (int i = 0; i < ncomponents; ++i)
        if (name == componentinfo(i).name) return i;
    return -1;
}

void tsettings::sethandler(chandler h, handlerfn fn) {
    handlers_[static_cast<int>(h)] = std::move(fn);
}

void tsettings::fire(chandler h, int sender, int arg) {
    if (h == chandler::none) return;
    // Copy: a handler may replace handlers while it runs.
    const handlerfn fn = handlers_[static_cast<int>(h)];
    // An empty handler does nothing.
    if (fn) fn(sender, arg);
}

int tsettings::addobserver(observerfn fn) {
    observers_.emplace_back(nexttoken_, std::move(fn));
    // Tokens start at 1 and only grow, so one instance never hands out the same token twice.
    return nexttoken_++;
}

void tsettings::removeobserver(int token) {
    // An unknown token removes nothing.
    std::erase_if(observers_, [token](const auto& o) { return o.first == token; });
}

void tsettings::notify(int id, change what) {
    // Observers are called in the order they were added.
    for (size_t i = 0; i < observers_.size(); ++i) observers_[i].second(id, what);
}

}  // namespace ks

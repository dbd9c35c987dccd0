/*
 * Holds the live state of every dialog component, seeded from component_info() and kept within
 * each component's kind-specific limits. Every change to a value, range, caption, items, text or
 * title is first reported to the observers. For value changes, the component's ChangeHandler then
 * runs through fire(), which looks up the function installed with set_handler(). The extended
 * settings are wired into the same handlers, so their changes also rebuild filters. Values are
 * atomics; the other members are plain data.
 */
#include "settings/settings_model.h"

#include <algorithm>
#include <cstring>

namespace ks {

namespace {

// Splits on '\n': null or "" gives no items, "a\nb" gives {"a","b"}, and a trailing newline adds
// an empty item ("a\n" gives {"a",""}).
std::vector<std::string> split_items(const char* s) {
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

SettingsModel::SettingsModel() {
    for (int i = 0; i < component_count; ++i) {
        const ComponentDef& d = component_info(i);
        Component& c = c_[i];
        c.caption = d.caption;
        c.items = split_items(d.items);
        c.min.store(d.min);
        c.max.store(d.max);
        c.enabled.store(d.enabled);
        // The value is stored last because limit() reads the min, max and items just set, so an
        // out-of-range default is pulled into range.
        c.value.store(limit(i, d.def));
    }
    // Extended changes fire with sender -1: the low-delay setting restarts the audio, and every
    // other setting rebuilds the filters.
    extended.set_changed([this](int id) {
        fire(id == audio_low_delay ? ChangeHandler::block_length_changed
                                   : ChangeHandler::apply_filter_settings,
             -1);
    });
}

int SettingsModel::limit(int id, int v) const {
    const Component& c = c_[id];
    switch (component_info(id).kind) {
        case ComponentKind::trackbar:
            // The upper bound is never below min, so clamp gets a valid range; with min 5 and max
            // 3 every value becomes 5.
            return std::clamp(v, c.min.load(), std::max(c.min.load(), c.max.load()));
        case ComponentKind::checkbox:
            return v != 0 ? 1 : 0;
        case ComponentKind::radiogroup: {
            const int n = static_cast<int>(c.items.size());
            // A radio group may hold -1 for no selection; with 3 items, -4 gives -1 and 7 gives 2.
            if (v < -1) return -1;
            if (v >= n) return n - 1;
            return v;
        }
        case ComponentKind::combobox: {
            const int n = static_cast<int>(c.items.size());
            // A combo box falls back to -1 for any out-of-range index; with 3 items, 7 gives -1.
            return (v < 0 || v >= n) ? -1 : v;
        }
        default:
            return v;
    }
}

void SettingsModel::set(int id, int v, Origin o) {
    const int nv = limit(id, v);
    Component& c = c_[id];
    // An unchanged limited value notifies no one and fires nothing.
    if (nv == c.value.load()) return;
    c.value.store(nv);
    notify(id, Change::value);
    const ComponentDef& d = component_info(id);
    // Observers still hear of a combo box set from code; only its handler is skipped.
    if (d.kind == ComponentKind::combobox && o == Origin::code) return;
    fire(d.handler, id);
}

void SettingsModel::click(int id, int arg) {
    fire(component_info(id).handler, id, arg);
}

void SettingsModel::set_range(int id, int min, int max) {
    Component& c = c_[id];
    if (c.min.load() == min && c.max.load() == max) return;
    c.min.store(min);
    c.max.store(max);
    notify(id, Change::range);
    const int nv = limit(id, c.value.load());
    // Unlike set_items(), a value moved by a new range also fires the handler.
    if (nv != c.value.load()) {
        c.value.store(nv);
        notify(id, Change::value);
        fire(component_info(id).handler, id);
    }
}

void SettingsModel::set_enabled(int id, bool e) {
    if (c_[id].enabled.exchange(e) != e) notify(id, Change::enabled);
}

void SettingsModel::set_caption(int id, std::string s) {
    if (c_[id].caption == s) return;
    c_[id].caption = std::move(s);
    notify(id, Change::caption);
}

void SettingsModel::set_items(int id, std::vector<std::string> items) {
    Component& c = c_[id];
    c.items = std::move(items);
    notify(id, Change::items);
    const int nv = limit(id, c.value.load());
    if (nv != c.value.load()) {
        c.value.store(nv);
        notify(id, Change::value);
    }
}

void SettingsModel::set_item(int id, int index, std::string s) {
    Component& c = c_[id];
    // An index outside the current items is ignored without notice.
    if (index < 0 || index >= static_cast<int>(c.items.size())) return;
    c.items[static_cast<size_t>(index)] = std::move(s);
    notify(id, Change::items);
}

void SettingsModel::set_text(int id, std::string s) {
    if (c_[id].text == s) return;
    c_[id].text = std::move(s);
    notify(id, Change::text);
}

void SettingsModel::set_title(std::string s) {
    if (title_ == s) return;
    title_ = std::move(s);
    notify(dialogtitle_id, Change::title);
}

int SettingsModel::find(std::string_view name) {
    for (int i = 0; i < component_count; ++i)
        if (name == component_info(i).name) return i;
    return -1;
}

void SettingsModel::set_handler(ChangeHandler h, HandlerFn fn) {
    handlers_[static_cast<int>(h)] = std::move(fn);
}

void SettingsModel::fire(ChangeHandler h, int sender, int arg) {
    if (h == ChangeHandler::none) return;
    // Copy: a handler may replace handlers while it runs.
    const HandlerFn fn = handlers_[static_cast<int>(h)];
    if (fn) fn(sender, arg);
}

int SettingsModel::add_observer(ObserverFn fn) {
    observers_.emplace_back(next_token_, std::move(fn));
    // Tokens start at 1 and only increase, so an old token never matches a newer observer.
    return next_token_++;
}

void SettingsModel::remove_observer(int token) {
    std::erase_if(observers_, [token](const auto& o) { return o.first == token; });
}

void SettingsModel::notify(int id, Change what) {
    // The size is re-read on every step, so an observer added during a notification is called in
    // the same pass.
    for (size_t i = 0; i < observers_.size(); ++i) observers_[i].second(id, what);
}

}  // namespace ks

// The settings model: every component of the options dialog, in creation order, with its
// kind, Tag, caption, items, range, default and change handler, and its current value.
//
// Threading: values (positions, check states, item indexes) are atomics, so the audio thread
// reads them by id without a lock, allocation or any call into the GUI. Everything else
// (setting values, captions, items, ranges, observers, handlers) belongs to the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/extended_settings.h"
#include "settings/panel_texts.h"

namespace ks {

// Component kinds; class_name() gives the toolkit class names used by language files.
enum class ComponentKind : uint8_t {
    pagecontrol,
    tabsheet,
    bevel,
    label,
    checkbox,
    trackbar,
    radiogroup,
    combobox,
    button,
    groupbox,
    statictext,
    edit,
    updown,
    colordialog,
};
const char* class_name(ComponentKind k);

// Which change handler a component's event runs.
enum class ChangeHandler : uint8_t {
    none,
    apply_filter_settings,
    update_fir_width_mode,
    shift_step_clicked,
    mixer_changed,
    lcd_colour_changed,
    choose_colour_clicked,
    key_assignment_changed,
    create_language_file_clicked,
    block_length_changed,  // the low-delay setting: the audio restarts at the new length
    count,
};

// Tag classes.
constexpr int tag_mixerview = 0x000F;
constexpr int tag_classmask = 0x00F0;
constexpr int tag_preset = 0x10;
constexpr int tag_config = 0x20;
constexpr int tag_mixersel = 0x40;
constexpr int tag_caption = 0x100;
constexpr int tag_items = 0x1000;
inline bool caption_class(int tag) {
    return (tag & 0xF00) == tag_caption;
}
inline bool items_class(int tag) {
    return (tag & 0xF000) == tag_items;
}
inline int storage_class(int tag) {
    return tag & tag_classmask;
}

// Component ids: the index in creation order. Language files address components by it.
enum ControlId : int {
    options_pages,
    iir_page,
    iir_frame_1,
    iir_frame_2,
    iir_frame_3,
    iir_highpass_title,
    iir_lowpass_title,
    iir_band1_title,
    iir_band2_title,
    iir_frame_4,
    iir_lowpass_hz_title,
    iir_band1_hz_title,
    iir_band1_width_title,
    iir_band2_hz_title,
    iir_band2_width_title,
    iir_highpass_order_title,
    iir_lowpass_order_title,
    iir_frame_5,
    iir_highpass_scale_low,
    iir_highpass_scale_mid,
    iir_highpass_scale_high,
    iir_lowpass_scale_low,
    iir_lowpass_scale_mid,
    iir_lowpass_scale_high,
    iir_highpass_order_scale,
    iir_lowpass_order_scale,
    iir_frame_6,
    iir_band1_scale_low,
    iir_band1_scale_mid,
    iir_band1_scale_high,
    iir_band1_width_scale_low,
    iir_band1_width_scale_mid,
    iir_band1_width_scale_high,
    iir_band2_scale_low,
    iir_band2_scale_mid,
    iir_band2_scale_high,
    iir_band2_width_scale_low,
    iir_band2_width_scale_mid,
    iir_band2_width_scale_high,
    about_line,
    about_platform,
    about_name,
    iir_highpass_hz_title,
    iir_frame_7,
    about_version,
    iir_highpass_on,
    iir_highpass_hz,
    iir_lowpass_hz,
    iir_band1_hz,
    iir_band2_hz,
    iir_band1_on,
    iir_band1_width,
    iir_band2_width,
    iir_band2_on,
    iir_highpass_order,
    iir_lowpass_order,
    iir_response,
    iir_band1_lock_on,
    iir_band2_lock_on,
    iir_band1_stop_on,
    iir_band2_stop_on,
    iir_lowpass_on,
    create_language_file,
    fir_page,
    fir_highpass_title,
    fir_lowpass_title,
    fir_band1_title,
    fir_band2_title,
    fir_band2_hz_title,
    fir_band2_width_title,
    fir_highpass_scale_low,
    fir_highpass_scale_mid,
    fir_highpass_scale_high,
    fir_band2_width_scale_low,
    fir_lowpass_scale_low,
    fir_lowpass_scale_mid,
    fir_lowpass_scale_high,
    fir_band2_width_scale_mid,
    fir_band2_width_scale_high,
    fir_band1_scale_low,
    fir_band1_scale_mid,
    fir_band1_scale_high,
    fir_lowpass_hz_title,
    fir_highpass_hz_title,
    fir_band2_scale_low,
    fir_band2_scale_mid,
    fir_band2_scale_high,
    fir_taps_scale,
    fir_band1_hz_title,
    fir_band1_width_title,
    fir_taps_title,
    fir_band1_width_scale_low,
    fir_band1_width_scale_mid,
    fir_band1_width_scale_high,
    fir_frame_1,
    fir_frame_2,
    fir_frame_3,
    fir_frame_4,
    fir_frame_5,
    fir_band2_width,
    fir_band2_hz,
    fir_band1_width,
    fir_band1_hz,
    fir_highpass_hz,
    fir_highpass_on,
    fir_lowpass_on,
    fir_band1_on,
    fir_band1_track_on,
    fir_band1_stop_on,
    fir_band2_track_on,
    fir_band2_stop_on,
    fir_taps,
    fir_lowpass_hz,
    fir_band2_on,
    fir_band1_absolute_width_on,
    fir_band2_absolute_width_on,
    more_filters_page,
    hum_mode,
    noise_group,
    noise_level_title,
    noise_level_scale_low,
    noise_level_scale_mid,
    noise_level_scale_high,
    noise_note,
    noise_gate_on,
    noise_gate_level,
    noise_gate_auto_on,
    squelch_level,
    squelch_level_title,
    noise_adaptive_on,
    squelch_on,
    shift_group,
    shift_on,
    shift_invert_on,
    shift_step_1,
    shift_step_10,
    shift_step_100,
    tone_group,
    tone_note,
    tone_on,
    tone_depth,
    click_group,
    click_note,
    click_remover_on,
    click_threshold,
    hum_hz,
    options_page,
    display_group,
    spectrum_smoothing,
    lcd_colour,
    lcd_bright_on,
    lcd_choose_colour,
    level_meter_mode,
    keys_group,
    key_choice,
    key_text,
    key_save,
    input_group,
    input_master_title,
    input_master_mute,
    input_device,
    input_source,
    input_source_switch_1,
    input_source_switch_2,
    input_opens_first_on,
    input_master_volume,
    input_master_switch_1,
    input_master_switch_2,
    input_source_mute,
    input_source_volume,
    keep_dsp_off_switches,
    output_group,
    output_attenuation_title,
    click_volume_title,
    output_master_title,
    output_source_volume,
    output_attenuation,
    output_device,
    click_volume,
    reset_audio,
    output_source_switch_1,
    output_source_switch_2,
    output_source,
    output_master_volume,
    output_master_switch_1,
    output_master_switch_2,
    output_master_mute,
    output_source_mute,
    colour_dialog,
    component_count
};
static_assert(component_count == 189);

// The number that stands for the dialog itself (its title) in language files.
constexpr int dialogtitle_id = 1000;

// Static description of one component.
struct ComponentDef {
    const char* name;
    ComponentKind kind;
    int tag;
    const char* caption;  // UTF-8; "" for none
    const char* items;    // items separated by '\n'; nullptr for none
    int min = 0;
    int max = 0;
    int def = 0;  // position, check state or item index
    bool enabled = true;
    ChangeHandler handler = ChangeHandler::none;
    bool vertical = false;  // track bars
    int tick_spacing = 0;   // track bars: tick mark spacing, 0 for none
};
const ComponentDef& component_info(int id);

// What changed, for observers.
enum class Change : uint8_t { value, caption, items, range, enabled, text, title };

// Who set a value: only the user's changes of a combo box fire its handler.
enum class Origin : uint8_t { code, user };

class SettingsModel {
  public:
    SettingsModel();
    SettingsModel(const SettingsModel&) = delete;
    SettingsModel& operator=(const SettingsModel&) = delete;

    static constexpr int count = component_count;

    // Audio-thread safe reads.
    int value(int id) const noexcept { return c_[id].value.load(std::memory_order_relaxed); }
    int pos(int id) const noexcept { return value(id); }
    bool checked(int id) const noexcept { return value(id) != 0; }
    int item_index(int id) const noexcept { return value(id); }
    bool ready() const noexcept { return ready_.load(); }

    // Main thread. set() limits the value as the control would and fires the component's
    // handler when the value changed (never for a combo box set from code).
    void set(int id, int v, Origin o = Origin::code);
    // Buttons and up/down buttons: fires the handler; arg is the direction (+1/-1) for up/down.
    void click(int id, int arg = 0);
    void set_ready(bool r) { ready_.store(r); }

    int minimum(int id) const { return c_[id].min.load(); }
    int maximum(int id) const { return c_[id].max.load(); }
    void set_range(int id, int min, int max);  // re-limits the value (and fires if it moved)
    bool enabled(int id) const { return c_[id].enabled.load(); }
    void set_enabled(int id, bool e);
    const std::string& caption(int id) const { return c_[id].caption; }
    void set_caption(int id, std::string s);
    const std::vector<std::string>& items(int id) const { return c_[id].items; }
    void set_items(int id, std::vector<std::string> items);  // value re-limited, no event
    void set_item(int id, int index, std::string s);
    const std::string& text(int id) const { return c_[id].text; }  // edit box, combo box
    void set_text(int id, std::string s);
    const std::string& title() const { return title_; }  // the dialog's caption
    void set_title(std::string s);

    const ComponentDef& def(int id) const { return component_info(id); }
    ComponentKind kind(int id) const { return component_info(id).kind; }
    int tag(int id) const { return component_info(id).tag; }
    const char* name(int id) const { return component_info(id).name; }
    // Component id by name, or -1. Main thread.
    static int find(std::string_view name);

    // Handlers by kind; sender is the component id (or -1 when called from code), arg as in
    // click().
    using HandlerFn = std::function<void(int sender, int arg)>;
    void set_handler(ChangeHandler h, HandlerFn fn);
    void fire(ChangeHandler h, int sender, int arg = 0);

    // Observers hear of every change (the dialog keeps its widgets in step with them).
    using ObserverFn = std::function<void(int id, Change what)>;
    int add_observer(ObserverFn fn);
    void remove_observer(int token);

    // The settings beyond the dialog's legacy components; a change runs the filter rebuild as a
    // filter control's does.
    ExtendedSettings extended;
    // The panel's tooltips and LCD words, as the language file gives them.
    PanelTexts panel;

  private:
    struct Component {
        std::atomic<int> value{0};
        std::atomic<int> min{0};
        std::atomic<int> max{0};
        std::atomic<bool> enabled{true};
        std::string caption;
        std::vector<std::string> items;
        std::string text;
    };
    int limit(int id, int v) const;
    void notify(int id, Change what);

    Component c_[component_count];
    std::atomic<bool> ready_{false};
    std::string title_ = "Filtereinstellungen";
    HandlerFn handlers_[static_cast<int>(ChangeHandler::count)];
    std::vector<std::pair<int, ObserverFn>> observers_;
    int next_token_ = 1;
};

}  // namespace ks

// The panel's own words: the tooltips of its fourteen buttons and the words the LCD writes.
// Built in in German, as the dialog's texts are; language files (english.lng) give them as
// captions of the numbers from panel_text_base on, by row, so that the panel speaks the
// dialog's language.
// "%1" and "%2" stand for what the panel puts in (a memory's number and name, a device's
// name). Main thread only.
#pragma once

#include <array>
#include <string>

namespace ks {

enum PanelText : int {
    memory_tip,          // %1 the memory's number, %2 its name
    memory_unnamed_tip,  // %1 the memory's number
    view_tip,
    status_column_tip,
    bypass_tip,
    volume_up_tip,
    volume_down_tip,
    mute_tip,
    end_tip,
    options_tip,
    lcd_volume,      // before the volume in dB
    lcd_peak_level,  // the S/N view's level legends, one word each, at most 11 letters
    lcd_rms_level,
    lcd_level_range,
    lcd_no_sound,       // the lines shown while a sound device fails
    lcd_input_failed,   // %1 the device's name
    lcd_output_failed,  // %1 the device's name
    lcd_trying_again,
    panel_text_count
};

// Language files give the texts as captions of the numbers from this one on, by row.
constexpr int panel_text_base = 3000;

class PanelTexts {
  public:
    PanelTexts();
    const std::string& text(PanelText t) const { return texts_[static_cast<size_t>(t)]; }
    void set_text(int row, std::string text);

  private:
    std::array<std::string, panel_text_count> texts_;
};

}  // namespace ks

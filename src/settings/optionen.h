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

namespace ks {

// Component kinds; classname() gives the toolkit class names used by language files.
enum class ckind : uint8_t {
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
const char* classname(ckind k);

// Which change handler a component's event runs.
enum class chandler : uint8_t {
    none,
    filtmodusupdate,
    firupdate,
    updown1click,
    mixerupdate,
    bgfarbeclick,
    colorchoiceclick,
    tastbelegclick,
    button3click,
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
inline bool captionclass(int tag) {
    return (tag & 0xF00) == tag_caption;
}
inline bool itemsclass(int tag) {
    return (tag & 0xF000) == tag_items;
}
inline int storageclass(int tag) {
    return tag & tag_classmask;
}

// Component ids: the index in creation order. Language files address components by it.
enum cid : int {
    PageControl1,
    TabSheet2,
    Bevel1,
    Bevel2,
    Bevel3,
    Label1,
    Label2,
    Label3,
    Label4,
    Bevel4,
    Label5,
    Label6,
    Label7,
    Label8,
    Label9,
    Label10,
    Label11,
    Bevel5,
    Label12,
    Label13,
    Label14,
    Label15,
    Label16,
    Label17,
    Label18,
    Label19,
    Bevel6,
    Label20,
    Label21,
    Label22,
    Label23,
    Label24,
    Label25,
    Label26,
    Label27,
    Label28,
    Label29,
    Label30,
    Label31,
    Label34,
    label49,
    Label35,
    Label43,
    Bevel7,
    Label44,
    hpein,
    hpfreq,
    tpfreq,
    bf1freq,
    bf2freq,
    bf1ein,
    bf1breit,
    bf2breit,
    bf2ein,
    hpord,
    tpord,
    filtercharackt,
    bf1rast,
    bf2rast,
    bf1sperr,
    bf2sperr,
    Tpein,
    Button3,
    TabSheet4,
    Label45,
    Label46,
    Label47,
    Label48,
    Label50,
    Label51,
    Label52,
    Label53,
    Label54,
    Label55,
    Label56,
    Label57,
    Label58,
    Label59,
    Label60,
    Label61,
    Label62,
    Label63,
    Label64,
    Label65,
    Label66,
    Label67,
    Label68,
    Label69,
    Label70,
    Label71,
    Label72,
    Label73,
    Label74,
    Label75,
    Bevel8,
    Bevel9,
    Bevel10,
    Bevel11,
    Bevel12,
    TrackBar1,
    TrackBar2,
    TrackBar3,
    TrackBar4,
    TrackBar5,
    CheckBox4,
    CheckBox8,
    CheckBox9,
    CheckBox10,
    CheckBox11,
    CheckBox13,
    CheckBox14,
    TrackBar7,
    TrackBar8,
    CheckBox12,
    CheckBox18,
    CheckBox19,
    TabSheet1,
    RadioGroup1,
    GroupBox1,
    Label33,
    Label36,
    Label37,
    Label38,
    Label79,
    rauschein,
    rauschpegel,
    rauschauto,
    squelchpegel,
    StaticText1,
    CheckBox3,
    CheckBox15,
    GroupBox9,
    CheckBox6,
    CheckBox5,
    UpDown1,
    UpDown2,
    UpDown3,
    GroupBox4,
    Label80,
    CheckBox16,
    TrackBar10,
    GroupBox8,
    Label76,
    CheckBox7,
    TrackBar9,
    TrackBar6,
    TabSheet3,
    GroupBox2,
    fftglatt,
    bgfarbe,
    lighton,
    colorchoice,
    Radiolevel,
    GroupBox7,
    Combotaste,
    Edittaste,
    tastbeleg,
    GroupBox5,
    Label32,
    CheckBox29,
    ComboBox1,
    ComboBoxmixereingang,
    CheckBox17,
    CheckBox20,
    CheckBox1,
    TrackBar12,
    CheckBox25,
    CheckBox26,
    CheckBox30,
    trackbareingang,
    Button2,
    GroupBox6,
    LabelDigaus,
    Label39,
    Label40,
    TrackBarwaveaus,
    TrackBardigaus,
    ComboBox2,
    TrackBar11,
    Button1,
    CheckBox21,
    CheckBox22,
    ComboBox3,
    TrackBar13,
    CheckBox23,
    CheckBox24,
    CheckBox27,
    CheckBox28,
    ColorDialog1,
    ncomponents
};
static_assert(ncomponents == 189);

// The number that stands for the dialog itself (its title) in language files.
constexpr int dialogtitle_id = 1000;

// Static description of one component.
struct componentdef {
    const char* name;
    ckind kind;
    int tag;
    const char* caption;  // UTF-8; "" for none
    const char* items;    // items separated by '\n'; nullptr for none
    int min = 0;
    int max = 0;
    int def = 0;  // position, check state or item index
    bool enabled = true;
    chandler handler = chandler::none;
    bool vertical = false;  // track bars
    int tickfreq = 0;       // track bars: tick mark spacing, 0 for none
};
const componentdef& componentinfo(int id);

// What changed, for observers.
enum class change : uint8_t { value, caption, items, range, enabled, text, title };

// Who set a value: only the user's changes of a combo box fire its handler.
enum class origin : uint8_t { code, user };

class tsettings {
  public:
    tsettings();
    tsettings(const tsettings&) = delete;
    tsettings& operator=(const tsettings&) = delete;

    static constexpr int count = ncomponents;

    // Audio-thread safe reads.
    int value(int id) const noexcept { return c_[id].value.load(std::memory_order_relaxed); }
    int pos(int id) const noexcept { return value(id); }
    bool checked(int id) const noexcept { return value(id) != 0; }
    int itemindex(int id) const noexcept { return value(id); }
    bool ready() const noexcept { return ready_.load(); }

    // Main thread. set() limits the value as the control would and fires the component's
    // handler when the value changed (never for a combo box set from code).
    void set(int id, int v, origin o = origin::code);
    // Buttons and up/down buttons: fires the handler; arg is the direction (+1/-1) for up/down.
    void click(int id, int arg = 0);
    void setready(bool r) { ready_.store(r); }

    int minimum(int id) const { return c_[id].min.load(); }
    int maximum(int id) const { return c_[id].max.load(); }
    void setrange(int id, int min, int max);  // re-limits the value (and fires if it moved)
    bool enabled(int id) const { return c_[id].enabled.load(); }
    void setenabled(int id, bool e);
    const std::string& caption(int id) const { return c_[id].caption; }
    void setcaption(int id, std::string s);
    const std::vector<std::string>& items(int id) const { return c_[id].items; }
    void setitems(int id, std::vector<std::string> items);  // value re-limited, no event
    void setitem(int id, int index, std::string s);
    const std::string& text(int id) const { return c_[id].text; }  // edit box, combo box
    void settext(int id, std::string s);
    const std::string& title() const { return title_; }  // the dialog's caption
    void settitle(std::string s);

    const componentdef& def(int id) const { return componentinfo(id); }
    ckind kind(int id) const { return componentinfo(id).kind; }
    int tag(int id) const { return componentinfo(id).tag; }
    const char* name(int id) const { return componentinfo(id).name; }
    // Component id by name, or -1. Main thread.
    static int find(std::string_view name);

    // Handlers by kind; sender is the component id (or -1 when called from code), arg as in
    // click().
    using handlerfn = std::function<void(int sender, int arg)>;
    void sethandler(chandler h, handlerfn fn);
    void fire(chandler h, int sender, int arg = 0);

    // Observers hear of every change (the dialog keeps its widgets in step with them).
    using observerfn = std::function<void(int id, change what)>;
    int addobserver(observerfn fn);
    void removeobserver(int token);

  private:
    struct tcomponent {
        std::atomic<int> value{0};
        std::atomic<int> min{0};
        std::atomic<int> max{0};
        std::atomic<bool> enabled{true};
        std::string caption;
        std::vector<std::string> items;
        std::string text;
    };
    int limit(int id, int v) const;
    void notify(int id, change what);

    tcomponent c_[ncomponents];
    std::atomic<bool> ready_{false};
    std::string title_ = "Filtereinstellungen";
    handlerfn handlers_[static_cast<int>(chandler::count)];
    std::vector<std::pair<int, observerfn>> observers_;
    int nexttoken_ = 1;
};

}  // namespace ks

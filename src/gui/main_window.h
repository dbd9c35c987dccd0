// The main window: a borderless panel drawn from the skin, with the LCD and fourteen buttons.
// It refreshes the display five times a second (display_timer), runs the start-up step and the
// timed shutdown (status_timer), turns presses on the skin into button actions and lets the user
// drag it by the grille.
//
// Threading: main thread only. It shares with the audio thread only single values (flags,
// gains, the settings) and the block buffer, which the display tick copies without a lock.
#pragma once

#include <QTimer>
#include <QWidget>

#include "controller/program_core.h"
#include "display/spectrum_analyser.h"
#include "gui/lcd_renderer.h"

namespace ks {

class OptionsDialog;

// Button table entries by name (index into button_table).
enum ButtonIndex : int {
    memory1,
    memory2,
    memory3,
    memory4,
    memory5,
    memory6,
    vm1,
    vm2,
    dsp_off,
    vol_plus,
    vol_minus,
    mute_button,
    end_button,
    options_button,
};

class MainWindow : public QWidget, public DisplayHooks {
    Q_OBJECT
  public:
    explicit MainWindow(ProgramCore& k, QWidget* parent = nullptr);
    ~MainWindow() override;

    void set_options(OptionsDialog* o) { options_ = o; }
    LcdRenderer& lcd() { return lcd_; }
    SpectrumAnalyser& display_data() { return data_; }

    void paint_panel();
    void on_mouse_down(int x, int y);
    void on_mouse_move(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods, int x, int y);
    void on_mouse_up();
    void preset_button(int n);
    void button_action(int index);
    void on_display_tick();
    void on_status_tick();
    // Starts the shutdown sequence, as END does; also used when the window is closed another
    // way or the program is asked to end by a signal.
    void start_shutdown(bool promptly = false);
    // False when the audio could not be stopped within its limit at the shutdown (a sound
    // server that hangs): the program must then end without closing the devices.
    bool audio_stopped() const { return audio_stop_tried_ ? audio_stopped_ : true; }

    // The tooltip of a button of the panel, in the language of the language file.
    QString button_tip(int index) const;
    // What the LCD says while a sound device fails, in that language.
    std::vector<std::string> fault_lines() const;

    // DisplayHooks
    void draw_status_icons() override { lcd_.draw_status_icons(); }
    void draw_status_values() override { lcd_.draw_status_values(); }
    void update_panel() override;

    QTimer display_timer;
    QTimer status_timer;
    // Ends the volume's moment on the LCD: the preset line comes back.
    QTimer volume_timer;
    bool shutdown_flag = false;
    int shutdown_counter = 0;
    SkinButton pressed_button{0, 0, 0};
    bool drag_flag = false;
    QPoint drag_origin;

  protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    void show_volume();
    // Stops the audio, at most audio_stop_limit; remembers whether it stopped.
    void stop_audio();

    ProgramCore& k_;
    SpectrumAnalyser data_;
    LcdRenderer lcd_;
    OptionsDialog* options_ = nullptr;
    bool painted_ = false;
    bool closing_ = false;
    bool prompt_shutdown_ = false;  // a signal or the window manager asked: goodbye at once
    bool audio_stop_tried_ = false, audio_stopped_ = false;
    bool message_shown_ = false;  // the LCD shows a device fault instead of the traces
    uint64_t glitches_seen_ = 0;  // repeats, drops and gaps at the last tick
    int mark_ticks_ = 0;          // ticks the glitch mark stays on
};

}  // namespace ks

/*
 * Turns the skin picture into a working panel: presses are matched against the button table and
 * passed on to the core, and two 200 ms timers drive everything else. status_timer ticks once at
 * start to open the devices, load the mixer choice and enable the display, then stops and starts
 * display_timer. After a shutdown request it runs again to show the goodbye, stop the audio and
 * close the window. Each display tick copies the published block, analyses it and redraws the
 * current view, or a message while a device fails. All drawing goes through lcd_, whose changed
 * hook turns each copied rectangle into update() of that area.
 */
#include "gui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <cmath>

#include "audio/finish_within.h"
#include "controller/mixer_control.h"
#include "gui/options_dialog.h"
#include "settings/config_file.h"
#include "settings/control_table.h"

namespace ks {

// The window has no frame, so it is moved by dragging the grille (on_mouse_move) and ended through
// END or closeEvent.
MainWindow::MainWindow(ProgramCore& k, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), k_(k), lcd_(k, data_) {
    setObjectName("Form1");
    setWindowTitle("Sonavik-Klangsieb");
    setWindowIcon(QIcon(":/skin/klangsieb.png"));
    // FormCreate: the client area takes the size of the skin.
    setFixedSize(lcd_.skin.size());
    // paintEvent fills every pixel of the asked rectangle from lcd_.window, so Qt need not clear
    // the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    lcd_.preset_name = [this](int n) { return k_.presets().name(n); };
    // update(r) schedules a repaint of only the rectangle the renderer copied; paintEvent then
    // takes it from lcd_.window.
    lcd_.changed = [this](const QRect& r) { update(r); };
    // Registered here and removed in the destructor, so the core does not call the hooks of a
    // destroyed window.
    k_.set_hooks(this);

    // Only status_timer is started here; its first tick, once the event loop runs, does the
    // start-up in on_status_tick and then hands over to display_timer.
    display_timer.setInterval(200);
    status_timer.setInterval(200);
    connect(&display_timer, &QTimer::timeout, this, &MainWindow::on_display_tick);
    connect(&status_timer, &QTimer::timeout, this, &MainWindow::on_status_tick);
    status_timer.start();
    // Single-shot: each Vol+ or Vol- restarts it, so the volume stays until 1.5 s after the last
    // press; then the line of the current preset returns.
    volume_timer.setInterval(1500);
    volume_timer.setSingleShot(true);
    connect(&volume_timer, &QTimer::timeout, this, [this] {
        const int n = k_.view().current_preset.load();
        lcd_.draw_preset_name(n, k_.presets().name(n));
    });
}

MainWindow::~MainWindow() {
    k_.set_hooks(nullptr);
}

void MainWindow::paint_panel() {
    lcd_.draw_skin();
    // State 2 is the state on_mouse_up draws a button back to after a press.
    for (int i = memory1; i <= memory6; ++i)
        lcd_.draw_button(2, button_table[i].row, button_table[i].x, button_table[i].y);
}

void MainWindow::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.drawImage(e->rect(), lcd_.window, e->rect());
}

void MainWindow::showEvent(QShowEvent* e) {
    // The window image keeps what was drawn, so covering the window loses nothing; the skin
    // is copied in once, when the window first appears.
    if (!painted_) {
        painted_ = true;
        paint_panel();
    }
    QWidget::showEvent(e);
}

void MainWindow::mousePressEvent(QMouseEvent* e) {
    on_mouse_down(e->position().toPoint().x(), e->position().toPoint().y());
}

void MainWindow::mouseMoveEvent(QMouseEvent* e) {
    on_mouse_move(e->buttons(), e->modifiers(), e->position().toPoint().x(),
                  e->position().toPoint().y());
}

void MainWindow::mouseReleaseEvent(QMouseEvent*) {
    on_mouse_up();
}

void MainWindow::on_mouse_down(int x, int y) {
    // Inside a cell means strictly inside 25 x 15 pixels from its corner: a press at (440, 35)
    // lies in the cell at (430, 30) and runs memory1. The cells do not overlap, so one press runs
    // at most one action. A press in the strip 425 < x < 510, y < 15 arms the drag.
    drag_origin = QPoint(x, y);
    // The order in which the buttons are tested.
    static constexpr int order[] = {memory1,        memory2,    memory3,   memory4,    memory5,
                                    memory6,        end_button, vm1,       vm2,        dsp_off,
                                    options_button, vol_plus,   vol_minus, mute_button};
    for (int i : order) {
        const SkinButton& b = button_table[i];
        if (b.x < x && x < b.x + 25 && b.y < y && y < b.y + 15) button_action(i);
    }
    if (425 < x && x < 510 && y < 15) drag_flag = true;
}

void MainWindow::on_mouse_move(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods, int x, int y) {
    // Only the left button alone, with no modifier key, drags, and only after the press started on
    // the grille.
    if (buttons != Qt::LeftButton || mods != Qt::NoModifier || !drag_flag) return;
    // The pointer position is relative to the window, so its offset from drag_origin is how far to
    // move; the move is done in two steps, vertical first, then horizontal from the new position.
    move(pos().x(), pos().y() + y - drag_origin.y());
    move(pos().x() + x - drag_origin.x(), pos().y());
}

void MainWindow::on_mouse_up() {
    // No table entry has x 0, so this is false only until the first button press; the button is
    // drawn back to its resting state.
    if (pressed_button.x != 0)
        lcd_.draw_button(2, pressed_button.row, pressed_button.x, pressed_button.y);
    drag_flag = false;
}

void MainWindow::preset_button(int n) {
    // A volume display still pending would later redraw the preset line; stopping it leaves the
    // new preset's line in place.
    volume_timer.stop();
    k_.set_current_preset(n);
    k_.recall_memory(n);
    lcd_.draw_preset_name(n, k_.presets().name(n));
}

void MainWindow::button_action(int index) {
    const SkinButton& b = button_table[index];
    // Each press draws the button pressed and plays the click before its action; pressed_button
    // lets the release draw it back.
    lcd_.draw_button(1, b.row, b.x, b.y);
    k_.play_key_click();
    pressed_button = b;
    switch (index) {
        case memory1:
        case memory2:
        case memory3:
        case memory4:
        case memory5:
        case memory6:
            // memory1 is 0, so the indices 0..5 become presets 1..6.
            preset_button(index - memory1 + 1);
            break;
        case vm1:
            // view_mode cycles 0, 1, 2 and back to 0; update_panel then draws the scale of the new
            // mode.
            k_.set_view_mode((k_.view().view_mode.load() + 1) % 3);
            update_panel();
            break;
        case vm2:
            k_.set_filter_view((k_.view().filter_view.load() + 1) % 3);
            lcd_.draw_status_icons();
            break;
        case dsp_off:
            k_.set_bypass(!k_.bypassed());
            lcd_.draw_status_icons();
            break;
        case vol_plus:
            k_.step_volume(+1);
            show_volume();
            break;
        case vol_minus:
            k_.step_volume(-1);
            show_volume();
            break;
        case mute_button:
            k_.set_mute(!k_.engine().mute.load());
            lcd_.draw_status_icons();
            break;
        case end_button:
            start_shutdown();
            break;
        case options_button:
            // The dialog is placed using the screen's available area, so it opens only when it was
            // set and the window has a screen.
            if (options_ != nullptr && screen() != nullptr)
                options_->open_beside(frameGeometry(), screen()->availableGeometry());
            break;
        default:
            break;
    }
}

// The output volume in dB on the LCD, for a moment.
void MainWindow::show_volume() {
    // The gain derived from the output_attenuation position is rounded to whole dB; the preset
    // line returns when volume_timer fires.
    lcd_.draw_volume(
        static_cast<int>(std::lround(output_gain_db(k_.settings().pos(output_attenuation)))));
    volume_timer.start();
}

void MainWindow::start_shutdown(bool promptly) {
    // A prompt request also shortens a shutdown already under way: the tick becomes 100 ms and,
    // when the goodbye is running, the timer is restarted with it.
    if (promptly && !prompt_shutdown_) {
        // Asked to end by the session or a signal: the goodbye is shown for one tick only, so
        // the program has gone within a second.
        prompt_shutdown_ = true;
        status_timer.setInterval(100);
        if (shutdown_flag) status_timer.start();
    }
    // Later calls change nothing more; the first one stops the volume and display refresh and
    // restarts status_timer, whose ticks now run the goodbye.
    if (shutdown_flag) return;
    shutdown_flag = true;
    volume_timer.stop();  // the goodbye picture stays
    display_timer.stop();
    status_timer.start();
}

void MainWindow::stop_audio() {
    // Tried once only; audio_stopped() reports whether the core stopped within audio_stop_limit.
    if (audio_stop_tried_) return;
    audio_stop_tried_ = true;
    audio_stopped_ = finish_within(audio_stop_limit, [this] { k_.stop_audio(); });
}

void MainWindow::update_panel() {
    // Nothing is drawn until the start-up tick has enabled the display; a view mode outside 0..2
    // draws no scale.
    if (!k_.view().display_enabled.load()) return;
    switch (k_.view().view_mode.load()) {
        case 0:
            lcd_.scale_time();
            break;
        case 1:
            lcd_.scale_spectrum();
            break;
        case 2:
            lcd_.scale_snr();
            break;
        default:
            break;
    }
}

void MainWindow::on_display_tick() {
    // A repeat, drop or gap in the last second (five ticks) shows as a mark.
    const uint64_t glitches = k_.engine().glitches();
    // A changed glitch count keeps the mark on for five ticks: a glitch seen at tick t shows the
    // mark at ticks t to t+4, and it goes at t+5.
    if (glitches != glitches_seen_) {
        glitches_seen_ = glitches;
        mark_ticks_ = 5;
    } else if (mark_ticks_ > 0) {
        --mark_ticks_;
    }
    lcd_.draw_glitch_mark(mark_ticks_ > 0);
    // While a sound device fails the traces would only freeze: say so instead.
    if (k_.engine().fault() != 0) {
        lcd_.draw_message(fault_lines());
        message_shown_ = true;
        return;
    }
    if (message_shown_) {
        message_shown_ = false;
        update_panel();
    }
    // A read that overlapped the audio thread's writes every time shows the last block again.
    data_.take_published(k_.published_block());
    lcd_.draw_status_values();
    const int mode = k_.view().view_mode.load();
    data_.analyse(mode, k_.settings().item_index(spectrum_smoothing));
    // Time and spectrum views build their trace, turn it into points and draw it; the SNR view
    // draws only its bars.
    switch (mode) {
        case 0:
            lcd_.trace_time();
            lcd_.trace_points();
            lcd_.draw_traces();
            break;
        case 1:
            lcd_.trace_spectrum();
            lcd_.trace_points();
            lcd_.draw_traces();
            break;
        case 2:
            lcd_.draw_snr_bars();
            break;
        default:
            break;
    }
}

void MainWindow::on_status_tick() {
    // With no shutdown asked, this is the single start-up tick: it stops itself, starts the
    // display refresh, opens the devices, loads the mixer choice, shows both mixer sources and
    // enables the display before the first scale is drawn.
    if (!shutdown_flag) {
        status_timer.stop();
        display_timer.start();
        k_.open_chosen_devices();
        load_config(k_, tag_mixersel);
        k_.show_mixer_source(input_source);
        k_.show_mixer_source(output_source);
        k_.set_display_enabled(true);
        update_panel();
        return;
    }
    lcd_.draw_goodbye();
    ++shutdown_counter;
    // A normal goodbye stops the audio at the second tick and closes after the eighth, 1.6 s at
    // 200 ms; a prompt one does both at its first tick.
    if (shutdown_counter == 2 || prompt_shutdown_) stop_audio();
    if (shutdown_counter > 7 || prompt_shutdown_) {
        status_timer.stop();
        // Lets closeEvent accept this close instead of starting another shutdown.
        closing_ = true;
        close();
    }
}

QString MainWindow::button_tip(int index) const {
    // Texts come from the panel texts; arg() fills the memory's number and then its name into the
    // text's places.
    const PanelTexts& t = k_.settings().panel;
    auto tip = [&t](PanelText which) { return QString::fromStdString(t.text(which)); };
    switch (index) {
        case memory1:
        case memory2:
        case memory3:
        case memory4:
        case memory5:
        case memory6: {
            const int n = index - memory1 + 1;
            const std::string name = k_.presets().name(n);
            if (name.empty()) return tip(memory_unnamed_tip).arg(n);
            return tip(memory_tip).arg(n).arg(QString::fromStdString(name));
        }
        case vm1:
            return tip(view_tip);
        case vm2:
            return tip(status_column_tip);
        case dsp_off:
            return tip(bypass_tip);
        case vol_plus:
            return tip(volume_up_tip);
        case vol_minus:
            return tip(volume_down_tip);
        case mute_button:
            return tip(mute_tip);
        case end_button:
            return tip(end_tip);
        case options_button:
            return tip(options_tip);
        default:
            return {};
    }
}

std::vector<std::string> MainWindow::fault_lines() const {
    // The capture and playback faults are separate bits, so both lines appear when both sides
    // fail; a heading comes first and the retry line last.
    const int f = k_.engine().fault();
    if (f == 0) return {};
    const PanelTexts& t = k_.settings().panel;
    const auto named = [&t](PanelText which, const std::string& device) {
        const QString name =
            device.empty() ? QString() : "\"" + QString::fromStdString(device) + "\"";
        // Without a name the blank it would have stood after goes too.
        return QString::fromStdString(t.text(which)).arg(name).simplified().toStdString();
    };
    std::vector<std::string> lines{t.text(lcd_no_sound)};
    if ((f & StreamEngine::capture_fault) != 0)
        lines.push_back(named(lcd_input_failed, k_.engine().fault_capture_name()));
    if ((f & StreamEngine::playback_fault) != 0)
        lines.push_back(named(lcd_output_failed, k_.engine().fault_playback_name()));
    lines.push_back(t.text(lcd_trying_again));
    return lines;
}

// The panel is one picture: a tooltip belongs to the button under the pointer.
bool MainWindow::event(QEvent* e) {
    // Only tooltip events are handled here; every other event goes to QWidget as usual.
    if (e->type() != QEvent::ToolTip) return QWidget::event(e);
    auto* help = static_cast<QHelpEvent*>(e);
    const QPoint at = help->pos();
    for (int i = 0; i < static_cast<int>(std::size(button_table)); ++i) {
        const SkinButton& b = button_table[i];
        if (b.x < at.x() && at.x() < b.x + 25 && b.y < at.y() && at.y() < b.y + 15) {
            // Tying the tip to the button's cell makes Qt hide it when the pointer leaves that
            // rectangle.
            QToolTip::showText(help->globalPos(), button_tip(i), this, QRect(b.x, b.y, 25, 15));
            return true;
        }
    }
    // Outside every button no tip is shown; the event is ignored but reported as handled.
    QToolTip::hideText();
    e->ignore();
    return true;
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // closing_ is set only by the last goodbye tick: the dialog is hidden and the event loop ends,
    // so main goes on to save the settings.
    if (closing_) {
        if (options_ != nullptr) options_->hide();
        e->accept();
        QApplication::quit();
        return;
    }
    // Closed by the window manager or the session: the goodbye of END, shortened, so the
    // settings are saved on the way out and a logout is not held up.
    e->ignore();
    start_shutdown(true);
}

}  // namespace ks

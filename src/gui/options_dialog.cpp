/*
 * Builds the options dialog from the settings model and keeps each widget in step with its
 * component in both directions. build() walks every component id in creation order, creates the
 * matching Qt widget under the parent that the placement table names, places it, and wires the
 * widget's user signal to the core (set_control, click_control, set_control_text or set_extended).
 * bind() and refresh() copy model changes back into the widgets, with updating_ raised so that
 * those writes are not sent back as user input. Extra rows for extended settings hang on existing
 * groups and are refreshed through the extended observer. options_init loads the files and recalls
 * memory 0; shut_down stores it and writes the files once.
 */
#include "gui/options_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <functional>

#include "controller/program_core.h"
#include "display/spectrum_analyser.h"
#include "gui/language_choice.h"
#include "gui/lcd_renderer.h"
#include "gui/main_window.h"
#include "settings/config_file.h"
#include "settings/control_table.h"
#include "settings/language_file.h"
#include "settings/settings_file.h"

namespace ks {
namespace {

// A radio group: a titled box whose items share its client height, as the form lays them out.
class RadioGroupBox : public QGroupBox {
  public:
    // The button group is a member, not a child widget. It is exclusive, so at most one item is
    // checked. idClicked forwards the clicked item's index to on_click, and only when a handler is
    // set.
    explicit RadioGroupBox(QWidget* parent) : QGroupBox(parent), group_(this) {
        group_.setExclusive(true);
        QObject::connect(&group_, &QButtonGroup::idClicked, this, [this](int i) {
            if (on_click) on_click(i);
        });
    }
    // The old buttons are removed and deleted first, so button ids always run 0..n-1 and match
    // item indices. The checked item is lost; refresh sets the value again after fill_items.
    void set_items(const std::vector<std::string>& items) {
        for (QAbstractButton* b : group_.buttons()) {
            group_.removeButton(b);
            delete b;
        }
        const int n = static_cast<int>(items.size());
        for (int i = 0; i < n; ++i) {
            // show() is needed because buttons made after the box is visible would otherwise stay
            // hidden.
            auto* b = new QRadioButton(QString::fromStdString(items[static_cast<size_t>(i)]), this);
            group_.addButton(b, i);
            b->show();
        }
        arrange();
    }
    // Items fill the columns from top to bottom, as many rows as the longest column needs;
    // the rows share the client height below the title.
    void set_columns(int columns, int span) {
        columns_ = std::max(1, columns);
        span_ = span;
        arrange();
    }
    // Rounds up, and counts an empty box as one item so the division in row_height never sees zero
    // rows. Example: 5 items in 2 columns give (5 + 1) / 2 = 3 rows.
    int rows() const {
        const int n = std::max(1, static_cast<int>(group_.buttons().size()));
        return (n + columns_ - 1) / columns_;
    }
    // The client height is the box minus 16 pixels of title and 4 below. The max keeps an unlaid
    // box at a height of at least 1. Example: the hum box, 89 high with 3 rows, gets (89 - 20) / 3
    // = 23 pixels per row.
    int row_height() const { return std::max(1, height() - 16 - 4) / rows(); }
    // The width the items may take: the box, or less where another control sits over it.
    int item_span() const { return span_ > 0 ? span_ : width() - 12; }
    // Whether every item fits its row and its column at the present font.
    bool fits() const {
        // The title is checked against the box's inner width. Each item's hint may exceed its row
        // by at most 2 pixels. The columns with their gaps must end within item_span.
        if (QFontMetrics(font()).horizontalAdvance(title()) > width() - 12) return false;
        // Example: two columns 70 and 80 wide give right = 8 + 8 + 70 + 80 = 166. With the hum
        // span of 188, the limit is 196, so they fit.
        int right = 8 + (columns_ - 1) * gap;
        for (int c = 0; c < columns_; ++c) right += column_width(c);
        for (QAbstractButton* b : group_.buttons())
            if (b->sizeHint().height() > row_height() + 2) return false;
        return right <= 8 + item_span();
    }
    // Items go down the columns first. Item i sits in column i / rows and row i % rows; with 5
    // items in 3 rows, item 4 lands in column 1, row 1.
    void arrange() {
        const int row_pixels = row_height();
        const int n = rows();
        for (QAbstractButton* b : group_.buttons()) {
            const int i = group_.id(b);
            const int c = i / n;
            int x = 8;
            for (int k = 0; k < c; ++k) x += column_width(k) + gap;
            // A single column takes the box's full inner width. In several columns, each item is
            // as wide as its column's widest item.
            const int w = columns_ == 1 ? width() - 12 : column_width(c);
            // A button is at most two pixels taller than its row and is centred vertically in it.
            const int bh = std::min(b->sizeHint().height(), row_pixels + 2);
            b->setGeometry(x, 16 + (i % n) * row_pixels + (row_pixels - bh) / 2, w, bh);
        }
    }
    // An index without a button, such as -1, leaves no item checked. An exclusive group refuses to
    // uncheck its checked button, so exclusivity is lifted for that one step.
    void set_index(int i) {
        QAbstractButton* b = group_.button(i);
        if (b != nullptr) {
            b->setChecked(true);
        } else if (QAbstractButton* c = group_.checkedButton()) {
            group_.setExclusive(false);
            c->setChecked(false);
            group_.setExclusive(true);
        }
    }
    std::function<void(int)> on_click;

  protected:
    // Row heights depend on the box's height, so every resize lays the items out again.
    void resizeEvent(QResizeEvent* e) override {
        QGroupBox::resizeEvent(e);
        arrange();
    }
    // A new font changes the items' size hints and so the column widths and positions.
    void changeEvent(QEvent* e) override {
        QGroupBox::changeEvent(e);
        if (e->type() == QEvent::FontChange) arrange();
    }

  private:
    static constexpr int gap = 8;  // between columns
    // A column is as wide as its widest item.
    int column_width(int c) const {
        // Columns are assigned with the same i / rows() rule that arrange uses, so widths and
        // positions agree.
        int w = 0;
        for (QAbstractButton* b : group_.buttons())
            if (group_.id(b) / rows() == c) w = std::max(w, b->sizeHint().width());
        return w;
    }

    QButtonGroup group_;
    // At least 1, as set_columns enforces.
    int columns_ = 1;
    // 0 means the whole inner width. hum_mode sets 188, the room left of its frequency bar.
    int span_ = 0;
};

// The scale under a horizontal track bar: its numbers, one per position, each centred under
// the thumb's place for that position, so that the scale reads what the bar sets.
class ScaleLabel : public QLabel {
  public:
    // bar_ is the object name of the slider that this scale labels. It is looked up among the
    // label's siblings on each use, so the bar must share the label's parent.
    ScaleLabel(const QString& text, QWidget* parent, QString bar)
        : QLabel(text, parent), bar_(std::move(bar)) {}
    // Wide enough to reach past the right half of the last centred number. It falls back to the
    // plain label's hint when the numbers do not pair up with the bar.
    QSize sizeHint() const override {
        const QSize natural = QLabel::sizeHint();
        int right = 0;
        const auto places = marks();
        if (places.empty()) return natural;
        for (const auto& [x, t] : places)
            right = std::max(right, x + (fontMetrics().horizontalAdvance(t) + 1) / 2);
        return {right, natural.height()};
    }

  protected:
    // Each number is centred on its thumb centre and drawn on the font's baseline. Without a
    // pairing, the text is drawn as an ordinary label.
    void paintEvent(QPaintEvent* e) override {
        const auto places = marks();
        if (places.empty()) return QLabel::paintEvent(e);
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        for (const auto& [x, t] : places) {
            const int w = fontMetrics().horizontalAdvance(t);
            p.drawText(x - w / 2, fontMetrics().ascent(), t);
        }
    }

  private:
    // Where each number goes, in this label's coordinates; empty when the numbers and the
    // bar's positions do not pair up.
    std::vector<std::pair<int, QString>> marks() const {
        // The positions are computed from the style's handle rectangle, so they match how the bar
        // itself draws the thumb.
        std::vector<std::pair<int, QString>> out;
        auto* bar = parentWidget()->findChild<QSlider*>(bar_, Qt::FindDirectChildrenOnly);
        if (bar == nullptr) return out;
        const QStringList numbers = text().split(' ', Qt::SkipEmptyParts);
        // One number per position. Example: a bar ranging 0..4 needs exactly five space-separated
        // numbers; four or six give plain text.
        if (numbers.size() != bar->maximum() - bar->minimum() + 1) return out;
        QStyleOptionSlider o;
        o.initFrom(bar);
        o.orientation = bar->orientation();
        o.minimum = bar->minimum();
        o.maximum = bar->maximum();
        o.sliderPosition = bar->sliderPosition();
        const QRect handle =
            bar->style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderHandle, bar);
        // The handle's left edge travels over the bar's width less the handle's width. Adding half
        // a handle gives the thumb's centre for each value.
        const int span = bar->width() - handle.width();
        for (int i = 0; i < numbers.size(); ++i) {
            const int at = QStyle::sliderPositionFromValue(bar->minimum(), bar->maximum(),
                                                           bar->minimum() + i, span) +
                           handle.width() / 2;
            // The position is converted from the bar's coordinates into the label's own by adding
            // the bar's x and subtracting the label's x.
            out.emplace_back(bar->x() + at - x(), numbers[i]);
        }
        return out;
    }

    QString bar_;
};

// A pair of up/down arrow buttons; each click is an event with its direction.
class UpDownButton : public QWidget {
  public:
    // With auto-repeat, holding an arrow sends repeated clicks, each +1 for up or -1 for down.
    explicit UpDownButton(QWidget* parent) : QWidget(parent) {
        up_ = new QToolButton(this);
        down_ = new QToolButton(this);
        up_->setArrowType(Qt::UpArrow);
        down_->setArrowType(Qt::DownArrow);
        up_->setAutoRepeat(true);
        down_->setAutoRepeat(true);
        QObject::connect(up_, &QToolButton::clicked, this, [this] {
            if (on_click) on_click(1);
        });
        QObject::connect(down_, &QToolButton::clicked, this, [this] {
            if (on_click) on_click(-1);
        });
    }
    std::function<void(int)> on_click;

  protected:
    void resizeEvent(QResizeEvent*) override {
        up_->setGeometry(0, 0, width(), height() / 2);
        // The lower arrow takes the remainder, so odd heights are covered: 41 pixels split into 20
        // and 21.
        down_->setGeometry(0, height() / 2, width(), height() - height() / 2);
    }

  private:
    QToolButton* up_;
    QToolButton* down_;
};

// Where each component sits: its parent (a tab sheet or a group box) and its rectangle; a
// width or height of 0 means the size the text needs.
struct Placement {
    // parent is a component id, not a widget. parent_of turns it into the widget built for that
    // id.
    int id, parent, x, y, w, h;
};
// Width and height of the vertical frequency and width bars on both filter tabs.
constexpr int bar_v = 35, bar_vh = 110;
// clang-format off
const Placement fixed_places[] = {
    // IIR tab
    {iir_frame_1, iir_page, 96, 32, 3, 209}, {iir_frame_2, iir_page, 200, 32, 3, 209},
    {iir_frame_3, iir_page, 368, 32, 3, 209}, {iir_frame_4, iir_page, 0, 24, 528, 3},
    {iir_frame_5, iir_page, 0, 248, 528, 3}, {iir_frame_6, iir_page, 200, 256, 3, 73},
    {iir_frame_7, iir_page, 408, 254, 3, 75},
    {iir_highpass_title, iir_page, 24, 8, 0, 0}, {iir_lowpass_title, iir_page, 136, 8, 0, 0},
    {iir_band1_title, iir_page, 256, 8, 0, 0}, {iir_band2_title, iir_page, 416, 8, 0, 0},
    {iir_highpass_hz_title, iir_page, 8, 32, 0, 0}, {iir_lowpass_hz_title, iir_page, 112, 32, 0, 0},
    {iir_band1_hz_title, iir_page, 208, 32, 0, 0}, {iir_band1_width_title, iir_page, 296, 32, 0, 0},
    {iir_band2_hz_title, iir_page, 376, 32, 0, 0}, {iir_band2_width_title, iir_page, 462, 32, 0, 0},
    {iir_highpass_scale_low, iir_page, 56, 56, 0, 0}, {iir_highpass_scale_mid, iir_page, 56, 96, 0, 0},
    {iir_highpass_scale_high, iir_page, 56, 136, 0, 0}, {iir_lowpass_scale_low, iir_page, 160, 56, 0, 0},
    {iir_lowpass_scale_mid, iir_page, 160, 96, 0, 0}, {iir_lowpass_scale_high, iir_page, 160, 136, 0, 0},
    {iir_highpass_order_title, iir_page, 24, 184, 0, 0}, {iir_lowpass_order_title, iir_page, 120, 184, 0, 0},
    {iir_highpass_order_scale, iir_page, 0, 232, 96, 0}, {iir_lowpass_order_scale, iir_page, 100, 232, 92, 0},
    {iir_band1_scale_low, iir_page, 264, 56, 0, 0}, {iir_band1_scale_mid, iir_page, 264, 96, 0, 0},
    {iir_band1_scale_high, iir_page, 264, 136, 0, 0}, {iir_band1_width_scale_low, iir_page, 336, 56, 0, 0},
    {iir_band1_width_scale_mid, iir_page, 336, 96, 0, 0}, {iir_band1_width_scale_high, iir_page, 336, 136, 0, 0},
    {iir_band2_scale_low, iir_page, 424, 56, 0, 0}, {iir_band2_scale_mid, iir_page, 424, 96, 0, 0},
    {iir_band2_scale_high, iir_page, 424, 136, 0, 0}, {iir_band2_width_scale_low, iir_page, 496, 56, 0, 0},
    {iir_band2_width_scale_mid, iir_page, 496, 96, 0, 0}, {iir_band2_width_scale_high, iir_page, 496, 144, 0, 0},
    {about_name, iir_page, 240, 256, 0, 0}, {about_line, iir_page, 224, 280, 0, 0},
    {about_version, iir_page, 272, 296, 0, 0}, {about_platform, iir_page, 264, 312, 0, 0},
    {iir_highpass_hz, iir_page, 16, 48, bar_v, bar_vh}, {iir_lowpass_hz, iir_page, 120, 48, bar_v, bar_vh},
    {iir_band1_hz, iir_page, 224, 48, bar_v, bar_vh}, {iir_band1_width, iir_page, 296, 48, bar_v, bar_vh},
    {iir_band2_hz, iir_page, 384, 48, bar_v, bar_vh}, {iir_band2_width, iir_page, 454, 48, bar_v, bar_vh},
    {iir_highpass_on, iir_page, 24, 160, 0, 0}, {iir_lowpass_on, iir_page, 128, 160, 0, 0},
    {iir_band1_on, iir_page, 240, 168, 0, 0}, {iir_band1_lock_on, iir_page, 240, 192, 0, 0},
    {iir_band1_stop_on, iir_page, 240, 216, 0, 0}, {iir_band2_on, iir_page, 408, 168, 0, 0},
    {iir_band2_lock_on, iir_page, 408, 192, 0, 0}, {iir_band2_stop_on, iir_page, 408, 216, 0, 0},
    {iir_highpass_order, iir_page, 8, 200, 80, 33}, {iir_lowpass_order, iir_page, 104, 200, 80, 33},
    {iir_response, iir_page, 24, 256, 170, 65}, {create_language_file, iir_page, 424, 280, 92, 25},
    // FIR tab
    {fir_frame_1, fir_page, 96, 32, 3, 209}, {fir_frame_2, fir_page, 200, 32, 3, 209},
    {fir_frame_3, fir_page, 368, 32, 3, 209}, {fir_frame_4, fir_page, 0, 24, 528, 3},
    {fir_frame_5, fir_page, 0, 248, 528, 3},
    {fir_highpass_title, fir_page, 24, 8, 0, 0}, {fir_lowpass_title, fir_page, 136, 8, 0, 0},
    {fir_band1_title, fir_page, 256, 8, 0, 0}, {fir_band2_title, fir_page, 416, 8, 0, 0},
    {fir_highpass_hz_title, fir_page, 8, 32, 0, 0}, {fir_lowpass_hz_title, fir_page, 112, 32, 0, 0},
    {fir_band1_hz_title, fir_page, 208, 32, 0, 0}, {fir_band1_width_title, fir_page, 296, 32, 0, 0},
    {fir_band2_hz_title, fir_page, 376, 32, 0, 0}, {fir_band2_width_title, fir_page, 462, 32, 0, 0},
    {fir_highpass_scale_low, fir_page, 56, 56, 0, 0}, {fir_highpass_scale_mid, fir_page, 56, 96, 0, 0},
    {fir_highpass_scale_high, fir_page, 56, 136, 0, 0}, {fir_lowpass_scale_low, fir_page, 160, 56, 0, 0},
    {fir_lowpass_scale_mid, fir_page, 160, 96, 0, 0}, {fir_lowpass_scale_high, fir_page, 160, 136, 0, 0},
    {fir_band1_scale_low, fir_page, 264, 56, 0, 0}, {fir_band1_scale_mid, fir_page, 264, 96, 0, 0},
    {fir_band1_scale_high, fir_page, 264, 136, 0, 0}, {fir_band1_width_scale_low, fir_page, 336, 56, 0, 0},
    {fir_band1_width_scale_mid, fir_page, 336, 96, 0, 0}, {fir_band1_width_scale_high, fir_page, 336, 136, 0, 0},
    {fir_band2_scale_low, fir_page, 424, 56, 0, 0}, {fir_band2_scale_mid, fir_page, 424, 96, 0, 0},
    {fir_band2_scale_high, fir_page, 424, 136, 0, 0}, {fir_band2_width_scale_low, fir_page, 496, 56, 0, 0},
    {fir_band2_width_scale_mid, fir_page, 496, 96, 0, 0}, {fir_band2_width_scale_high, fir_page, 496, 144, 0, 0},
    {fir_taps_title, fir_page, 16, 256, 0, 0}, {fir_taps_scale, fir_page, 0, 312, 196, 0},
    {fir_highpass_hz, fir_page, 16, 48, bar_v, bar_vh}, {fir_lowpass_hz, fir_page, 120, 48, bar_v, bar_vh},
    {fir_band1_hz, fir_page, 224, 48, bar_v, bar_vh}, {fir_band1_width, fir_page, 296, 48, bar_v, bar_vh},
    {fir_band2_hz, fir_page, 384, 48, bar_v, bar_vh}, {fir_band2_width, fir_page, 454, 48, bar_v, bar_vh},
    {fir_highpass_on, fir_page, 16, 160, 0, 0}, {fir_lowpass_on, fir_page, 120, 160, 0, 0},
    {fir_band1_on, fir_page, 224, 160, 0, 0}, {fir_band1_stop_on, fir_page, 224, 192, 0, 0},
    {fir_band1_track_on, fir_page, 224, 208, 0, 0}, {fir_band1_absolute_width_on, fir_page, 224, 224, 0, 0},
    {fir_band2_on, fir_page, 384, 160, 0, 0}, {fir_band2_stop_on, fir_page, 384, 192, 0, 0},
    {fir_band2_track_on, fir_page, 384, 208, 0, 0}, {fir_band2_absolute_width_on, fir_page, 384, 224, 0, 0},
    {fir_taps, fir_page, 8, 272, 177, 33},
    // "Erweiterte Filter " tab. The noise reduction's squelch row is one row shorter and the
    // hum filter sits below it, so that the right column has room for the automatic notch
    // (in the tone filter's group) and the mains hum remover (beside the hum filter).
    {noise_group, more_filters_page, 0, 8, 241, 225},
    {noise_gate_on, noise_group, 16, 24, 0, 0}, {noise_level_title, noise_group, 16, 48, 0, 0},
    {noise_gate_auto_on, noise_group, 96, 46, 0, 0}, {noise_gate_level, noise_group, 8, 64, 193, 33},
    {noise_level_scale_low, noise_group, 8, 96, 0, 0}, {noise_level_scale_mid, noise_group, 96, 96, 0, 0},
    {noise_level_scale_high, noise_group, 184, 96, 0, 0}, {squelch_on, noise_group, 16, 148, 0, 0},
    {squelch_level_title, noise_group, 120, 149, 0, 0}, {squelch_level, noise_group, 8, 166, 193, 33},
    {noise_adaptive_on, noise_group, 16, 202, 0, 0}, {noise_note, noise_group, 156, 203, 0, 0},
    {shift_group, more_filters_page, 256, 8, 265, 63},
    {shift_on, shift_group, 8, 20, 0, 0}, {shift_invert_on, shift_group, 8, 40, 0, 0},
    {shift_step_1, shift_group, 136, 16, 25, 41}, {shift_step_10, shift_group, 160, 16, 25, 41},
    {shift_step_100, shift_group, 184, 16, 25, 41},
    {tone_group, more_filters_page, 256, 148, 265, 128},
    {tone_on, tone_group, 8, 24, 0, 0}, {tone_depth, tone_group, 96, 16, 150, 25},
    {tone_note, tone_group, 180, 46, 0, 0},
    {click_group, more_filters_page, 256, 78, 265, 63},
    {click_remover_on, click_group, 8, 24, 0, 0}, {click_threshold, click_group, 96, 16, 150, 25},
    {click_note, click_group, 180, 46, 0, 0},
    {hum_mode, more_filters_page, 0, 240, 241, 89}, {hum_hz, more_filters_page, 200, 248, 25, 73},
    // "Optionen" tab
    {display_group, options_page, 8, 8, 345, 129},
    {spectrum_smoothing, display_group, 8, 16, 84, 105}, {lcd_colour, display_group, 96, 16, 153, 105},
    {lcd_bright_on, display_group, 176, 56, 0, 0}, {lcd_choose_colour, display_group, 174, 88, 72, 25},
    {level_meter_mode, display_group, 254, 16, 88, 105},
    {keys_group, options_page, 360, 8, 161, 129},
    {key_choice, keys_group, 16, 28, 129, 0}, {key_text, keys_group, 16, 64, 129, 0},
    {key_save, keys_group, 40, 96, 75, 25},
    {input_group, options_page, 8, 144, 241, 185},
    {input_device, input_group, 8, 16, 169, 0}, {input_opens_first_on, input_group, 8, 48, 0, 0},
    {keep_dsp_off_switches, input_group, 128, 48, 73, 25}, {input_master_title, input_group, 8, 100, 0, 0},
    {input_source, input_group, 112, 92, 121, 0},
    {output_group, options_page, 256, 144, 265, 185},
    {output_device, output_group, 8, 16, 177, 0}, {reset_audio, output_group, 200, 16, 49, 25},
    {output_attenuation_title, output_group, 8, 46, 0, 0}, {output_attenuation, output_group, 8, 62, 62, 25},
    {click_volume_title, output_group, 96, 46, 0, 0}, {click_volume, output_group, 96, 62, 62, 25},
    {output_master_title, output_group, 8, 100, 0, 0}, {output_source, output_group, 136, 92, 121, 0},
};
// clang-format on

// Where a mixer view's volume bar stands; its mute and switch boxes stand in a column to the
// bar's right.
struct MixerViewPlace {
    // view refers to the control table's ids for one mixer view. h is the height of its volume
    // bar.
    const MixerViewControls& view;
    int parent, x, y, h;
};
// Only the volume bar's row differs between views. Its three boxes always stand at y 126, 143 and
// 160, whatever y is given here.
const MixerViewPlace mixer_view_places[] = {
    {input_group_controls.master_view, input_group, 8, 118, 59},
    {input_group_controls.source_view, input_group, 120, 120, 59},
    {output_group_controls.master_view, output_group, 8, 118, 59},
    {output_group_controls.source_view, output_group, 136, 120, 57},
};

// Built once, during static initialisation. Each mixer view adds four placements: its 25-pixel
// bar, and its mute and switch boxes 32 pixels to the right of the bar's left edge.
const std::vector<Placement> places = [] {
    std::vector<Placement> all(std::begin(fixed_places), std::end(fixed_places));
    for (const MixerViewPlace& m : mixer_view_places) {
        all.push_back({m.view.volume, m.parent, m.x, m.y, 25, m.h});
        all.push_back({m.view.mute, m.parent, m.x + 32, 126, 0, 0});
        all.push_back({m.view.switch1, m.parent, m.x + 32, 143, 0, 0});
        all.push_back({m.view.switch2, m.parent, m.x + 32, 160, 0, 0});
    }
    return all;
}();

// The hum filter's items end before its frequency bar (hum_hz at x 200 of the tab).
constexpr int hum_item_span = 200 - 0 - 8 - 4;

// Linear search; the first match is returned. It returns null for an id that the table lacks.
const Placement* place_of(int id) {
    for (const Placement& p : places)
        if (p.id == id) return &p;
    return nullptr;
}

// fromStdString reads the bytes as UTF-8.
QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Used as the parent's width when the parent has no placement width, as with tab sheets.
constexpr int page_width = 528;  // client width of a tab sheet
// shrink never goes below this size.
constexpr double smallest_points = 6.0;

// Makes w's font smaller, half a point at a time, until fits() holds.
template <class F>
void shrink(QWidget* w, F fits) {
    // fits is asked again after each font change, since the size hints it reads depend on the
    // font. From 8 points, at most four half-point steps reach the 6-point floor; after that the
    // loop stops whether or not the text fits.
    QFont f = w->font();
    // A font set by pixel size reports a point size of -1, so such a font is never shrunk.
    while (!fits() && f.pointSizeF() > smallest_points) {
        f.setPointSizeF(f.pointSizeF() - 0.5);
        w->setFont(f);
    }
}

// Finds the placement whose component name equals the parent widget's object name; the last match
// wins. Its width is used only when one is given, otherwise page_width.
int parent_width(QWidget* w) {
    const Placement* p = nullptr;
    for (const Placement& q : places)
        if (q.id != 0 && w->parentWidget() != nullptr &&
            w->parentWidget()->objectName() == component_info(q.id).name)
            p = &q;
    return p != nullptr && p->w > 0 ? p->w : page_width;
}

// The room a text widget of its own width has: up to the next sibling to its right on the
// same rows, or the parent's edge.
int room(QWidget* w, const QRect& r) {
    // A 2-pixel gap is kept before the parent's edge and before each sibling.
    int right = parent_width(w) - 2;
    for (QObject* o : w->parentWidget()->children()) {
        auto* s = qobject_cast<QWidget*>(o);
        if (s == nullptr || s == w || s->isWindow()) continue;
        QRect g = s->geometry();
        // A sibling limits the room only if it starts to the right of r and overlaps its rows.
        // Example: a label at x 16 with a sibling at x 96 gets 94 - 16 = 78 pixels.
        if (g.x() > r.x() && g.top() < r.bottom() && g.bottom() > r.top())
            right = std::min(right, g.x() - 2);
    }
    return right - r.x();
}

// While the thumb is dragged, its value (the bar's tooltip) follows it. Connect after the
// handler that sets the value, so that the tip is the new one.
void show_value_while_dragged(QSlider* w) {
    // Only while the user holds the thumb; value changes made by the program show no tip.
    QObject::connect(w, &QSlider::valueChanged, w, [w] {
        if (!w->isSliderDown()) return;
        QStyleOptionSlider o;
        o.initFrom(w);
        o.orientation = w->orientation();
        o.minimum = w->minimum();
        o.maximum = w->maximum();
        o.sliderPosition = w->sliderPosition();
        // This matches QSlider's own choice for left-to-right layouts: vertical bars are flipped
        // unless inverted, and horizontal bars only when inverted. The handle rectangle is then
        // where the thumb is drawn.
        o.upsideDown = w->invertedAppearance() != (w->orientation() == Qt::Vertical);
        const QRect handle =
            w->style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderHandle, w);
        // The tip is placed at the handle's top-right corner, mapped to screen coordinates.
        QToolTip::showText(w->mapToGlobal(handle.topRight()), w->toolTip(), w);
    });
}

// A value of the extended settings as the dialog shows it: "3000 Hz", "500 ms".
QString extended_value_text(const ExtendedSettings& e, int id) {
    // An empty unit gives the number alone; for example, a value of 3000 with unit "Hz" gives
    // "3000 Hz".
    const char* unit = extended_info(id).unit;
    return QString::number(e.value(id)) + (*unit != '\0' ? QString(" ") + unit : QString());
}

}  // namespace

// The text comes from the settings layer, so the tips and any other user of trackbar_text agree.
QString trackbar_tip(const SettingsModel& s, int id) {
    return qs(trackbar_text(s, id));
}

// The order matters. The 8-point font is set before build so that size hints are taken at it.
// build() must run before the scroll area, which takes over pages_. The observer is registered
// after build so that refresh finds every widget. options_init runs last because the files it
// loads fire control changes that the observer then shows.
OptionsDialog::OptionsDialog(ProgramCore& k, MainWindow& main_window, QWidget* parent)
    : QDialog(parent), k_(k), main_(main_window) {
    setObjectName("options");
    setWindowTitle(qs(k_.settings().title()));
    QFont f = QApplication::font();
    f.setPointSizeF(8.0);
    setFont(f);
    setModal(false);
    build();
    // The pages scroll where the screen has less room than they need (a large scale factor
    // on a small screen); otherwise the dialog is exactly their size.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // setWidget reparents the tab widget into the scroll area, which then owns it.
    scroll_->setWidget(pages_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
    setMinimumSize(160, 120);
    setMaximumSize(pages_size);
    resize(pages_size);
    fit_texts();
    // Every model change reaches refresh with its component id and kind of change.
    observer_ = k_.add_control_observer(
        [this](int id, Change what) { refresh(id, static_cast<int>(what)); });
    k_.set_window_handler(ChangeHandler::lcd_colour_changed,
                          [this](int, int) { lcd_colour_clicked(); });
    k_.set_window_handler(ChangeHandler::choose_colour_clicked,
                          [this](int, int) { choose_colour_clicked(); });
    k_.set_window_handler(ChangeHandler::key_assignment_changed,
                          [this](int s, int) { key_assignment_clicked(s); });
    options_init();
}

// shut_down returns at once if it already ran, so the files are written only once. The observer
// and handlers are then removed, so the core no longer calls into this dialog.
OptionsDialog::~OptionsDialog() {
    shut_down();
    k_.remove_control_observer(observer_);
    k_.set_extended_observer(nullptr);
    for (ChangeHandler h : {ChangeHandler::lcd_colour_changed, ChangeHandler::choose_colour_clicked,
                            ChangeHandler::key_assignment_changed})
        k_.set_window_handler(h, nullptr);
}

QWidget* OptionsDialog::parent_of(int id) const {
    const Placement* p = place_of(id);
    if (p == nullptr) return pages_;
    // The parent's id indexes components_, which holds null for ids not yet built. A parent must
    // therefore come before its children in creation order.
    return static_cast<QWidget*>(components_[static_cast<size_t>(p->parent)]);
}

void OptionsDialog::build() {
    const SettingsModel& s = k_.settings();
    // Every slot starts null, so refresh and parent_of can tell which components exist so far.
    components_.assign(component_count, nullptr);
    for (int id = 0; id < component_count; ++id) {
        const ComponentDef& d = s.def(id);
        QObject* o = nullptr;
        // Only the page control sits directly in the dialog; every other component takes its
        // parent from the placement table.
        QWidget* parent = id == options_pages ? this : parent_of(id);
        switch (d.kind) {
            case ComponentKind::pagecontrol:
                pages_ = new QTabWidget(this);
                pages_->setGeometry(0, 0, 536, 362);
                o = pages_;
                break;
            case ComponentKind::tabsheet: {
                // Made without a parent; addTab reparents it into the tab widget.
                auto* w = new QWidget;
                pages_->addTab(w, qs(s.caption(id)));
                o = w;
                break;
            }
            case ComponentKind::bevel: {
                auto* w = new QFrame(parent);
                const Placement* p = place_of(id);
                // Narrower than tall makes a vertical line: 3×209 gives VLine and 528×3 gives
                // HLine. A bevel without a placement is horizontal.
                w->setFrameShape(p != nullptr && p->w < p->h ? QFrame::VLine : QFrame::HLine);
                w->setFrameShadow(QFrame::Sunken);
                o = w;
                break;
            }
            case ComponentKind::label:
            case ComponentKind::statictext: {
                QLabel* w = nullptr;
                // The three scales under horizontal bars are ScaleLabels tied by name to their
                // bar, so each number sits under its thumb position.
                if (id == iir_highpass_order_scale || id == iir_lowpass_order_scale ||
                    id == fir_taps_scale) {
                    const int bar = id == iir_highpass_order_scale  ? iir_highpass_order
                                    : id == iir_lowpass_order_scale ? iir_lowpass_order
                                                                    : fir_taps;
                    w = new ScaleLabel(qs(s.caption(id)), parent, component_info(bar).name);
                } else {
                    w = new QLabel(qs(s.caption(id)), parent);
                }
                // fit_texts sets this font again, because it first resets every placed widget to
                // the dialog's font.
                if (id == about_name) {
                    QFont big("Arial Black");
                    big.setPixelSize(15);
                    big.setWeight(QFont::Black);
                    w->setFont(big);
                }
                o = w;
                break;
            }
            case ComponentKind::checkbox: {
                auto* w = new QCheckBox(qs(s.caption(id)), parent);
                // updating_ is nonzero while refresh writes the box, so only user toggles reach
                // the model, as 1 for on and 0 for off.
                connect(w, &QCheckBox::toggled, this, [this, id](bool on) {
                    if (updating_ == 0) k_.set_control(id, on ? 1 : 0, Origin::user);
                });
                o = w;
                break;
            }
            case ComponentKind::trackbar: {
                auto* w = new QSlider(d.vertical ? Qt::Vertical : Qt::Horizontal, parent);
                if (d.vertical) {
                    // Minimum at the top, and the arrow keys move the thumb the way they point.
                    w->setInvertedAppearance(true);
                    w->setInvertedControls(true);
                }
                if (d.tick_spacing > 0) {
                    w->setTickInterval(d.tick_spacing);
                    w->setTickPosition(d.vertical ? QSlider::TicksRight : QSlider::TicksBelow);
                }
                // On the two order bars, the arrow keys move by 2 and a page step moves by 1.
                if (id == iir_highpass_order || id == iir_lowpass_order) {
                    w->setSingleStep(2);
                    w->setPageStep(1);
                } else {
                    // At least 1, so a bar without tick spacing still moves by one on a page step.
                    w->setPageStep(std::max(1, d.tick_spacing));
                }
                // Sent on every step of a drag, not only on release.
                connect(w, &QSlider::valueChanged, this, [this, id](int v) {
                    if (updating_ == 0) k_.set_control(id, v, Origin::user);
                });
                // Connected after the model handler, as show_value_while_dragged requires, so the
                // tip shown is the one refresh set for the new value.
                show_value_while_dragged(w);
                o = w;
                break;
            }
            case ComponentKind::radiogroup: {
                auto* w = new RadioGroupBox(parent);
                w->setTitle(qs(s.caption(id)));
                // Five rows of the hum filter's items do not fit its box; two columns leave
                // the right part to the frequency bar that "fixed frequency" uses.
                if (id == hum_mode) w->set_columns(2, hum_item_span);
                w->on_click = [this, id](int i) {
                    if (updating_ == 0) k_.set_control(id, i, Origin::user);
                };
                o = w;
                break;
            }
            case ComponentKind::combobox: {
                auto* w = new QComboBox(parent);
                // Only the device lists are editable, so a device name can be typed; fill_items
                // keeps that typed text.
                w->setEditable(id == input_device || id == output_device);
                // Six rows, one per memory that options_init lists.
                if (id == key_choice) w->setMaxVisibleItems(6);
                connect(w, &QComboBox::activated, this, [this, id](int i) {
                    if (updating_ != 0) return;
                    // Choosing the memory that is already chosen brings back its stored
                    // name, too; the model only reports changes.
                    if (id == key_choice && k_.settings().value(id) == i)
                        key_assignment_clicked(key_choice);
                    else
                        k_.set_control(id, i, Origin::user);
                });
                o = w;
                break;
            }
            case ComponentKind::button: {
                auto* w = new QPushButton(qs(s.caption(id)), parent);
                // This keeps the button from becoming the dialog's default, so Return does not
                // press it.
                w->setAutoDefault(false);
                connect(w, &QPushButton::clicked, this, [this, id] { k_.click_control(id); });
                o = w;
                break;
            }
            case ComponentKind::groupbox: {
                auto* w = new QGroupBox(qs(s.caption(id)), parent);
                o = w;
                break;
            }
            case ComponentKind::edit: {
                auto* w = new QLineEdit(parent);
                // textEdited fires only for user typing, not for setText, so refresh's writes
                // never come back here.
                connect(w, &QLineEdit::textEdited, this, [this, id](const QString& t) {
                    if (updating_ == 0) k_.set_control_text(id, t.toStdString());
                });
                o = w;
                break;
            }
            case ComponentKind::updown: {
                auto* w = new UpDownButton(parent);
                // Arrow clicks come only from the user, so no updating_ check is needed.
                w->on_click = [this, id](int dir) { k_.click_control(id, dir); };
                o = w;
                break;
            }
            case ComponentKind::colordialog: {
                // A child of the dialog, not of a page. It has no placement and is shown only by
                // choose_colour_clicked.
                color_dialog_ = new QColorDialog(QColor(128, 128, 0), this);
                o = color_dialog_;
                break;
            }
        }
        // ScaleLabel and parent_width find widgets through this object name.
        o->setObjectName(d.name);
        o->setProperty("tag", d.tag);
        components_[static_cast<size_t>(id)] = o;
        // Only placed widgets get a rectangle. A width or height of 0 takes the size hint at the
        // 8-point font; fit_texts later shrinks what does not fit.
        if (auto* w = qobject_cast<QWidget*>(o);
            w != nullptr && d.kind != ComponentKind::tabsheet &&
            d.kind != ComponentKind::pagecontrol && d.kind != ComponentKind::colordialog) {
            const Placement* p = place_of(id);
            QSize hint = w->sizeHint();
            if (p != nullptr)
                w->setGeometry(p->x, p->y, p->w > 0 ? p->w : hint.width(),
                               p->h > 0 ? p->h : hint.height());
            // Checkboxes are at most 17 pixels high, so rows placed 16 pixels apart do not
            // overlap; for example, the FIR band boxes sit at y 192, 208 and 224.
            if (d.kind == ComponentKind::checkbox) w->setFixedHeight(std::min(hint.height(), 17));
        }
        // Each widget takes the model's state as soon as it exists. Its parent, with a lower id,
        // already did.
        bind(id);
    }
    // The extra rows come after the loop because they hang on groups and pages that must already
    // exist.
    build_spectral_row();
    build_hum_and_notch_rows();
    build_low_delay_box();
    // Any extended change refreshes all three rows, whichever setting changed.
    k_.set_extended_observer([this](int) {
        refresh_spectral();
        refresh_hum_and_notch();
        refresh_low_delay();
    });
}

void OptionsDialog::build_low_delay_box() {
    // Below "open input first": both choose how the sound devices are opened.
    auto* group = static_cast<QWidget*>(components_[input_group]);
    low_delay_box_ = new QCheckBox(group);
    low_delay_box_->setObjectName("low_delay");
    // At y 74, below "open input first" at y 48. Its size is set in refresh_low_delay, once its
    // caption is known.
    low_delay_box_->move(8, 74);
    connect(low_delay_box_, &QCheckBox::toggled, this, [this](bool on) {
        if (updating_ == 0) k_.set_extended(audio_low_delay, on ? 1 : 0);
    });
    refresh_low_delay();
}

// updating_ keeps setChecked from sending the value back as a user change. The box is resized to
// its text, with its height capped at 17 as for the other checkboxes.
void OptionsDialog::refresh_low_delay() {
    const ExtendedSettings& e = k_.settings().extended;
    ++updating_;
    low_delay_box_->setText(qs(e.caption(audio_low_delay)));
    low_delay_box_->setChecked(e.on(audio_low_delay));
    low_delay_box_->resize(low_delay_box_->sizeHint().width(),
                           std::min(low_delay_box_->sizeHint().height(), 17));
    --updating_;
}

void OptionsDialog::build_spectral_row() {
    // In the room between the gate's scale and the squelch, as one row: on, and how far.
    auto* group = static_cast<QWidget*>(components_[noise_group]);
    spectral_box_ = new QCheckBox(group);
    spectral_box_->setObjectName("spectral_on");
    spectral_box_->setGeometry(16, 120, 76, 17);
    spectral_bar_ = new QSlider(Qt::Horizontal, group);
    spectral_bar_->setObjectName("spectral_db");
    const ExtendedDef& d = extended_info(spectral_reduction_db);
    // The bar's range is the extended setting's own, so its value needs no scaling.
    spectral_bar_->setRange(d.min, d.max);
    // A page step of 3 dB.
    spectral_bar_->setPageStep(3);
    spectral_bar_->setGeometry(92, 116, 101, 25);
    spectral_text_ = new QLabel(group);
    spectral_text_->setObjectName("spectral_db_text");
    spectral_text_->setGeometry(196, 120, 40, 17);
    connect(spectral_box_, &QCheckBox::toggled, this, [this](bool on) {
        if (updating_ == 0) k_.set_extended(spectral_on, on ? 1 : 0);
    });
    connect(spectral_bar_, &QSlider::valueChanged, this, [this](int v) {
        if (updating_ == 0) k_.set_extended(spectral_reduction_db, v);
    });
    refresh_spectral();
}

// Three extra rows share one pattern. Each has a title, a bar in units of its step, and a text
// with the exact value.
void OptionsDialog::build_hum_and_notch_rows() {
    // The automatic notch in the tone filter's group, below the tone filter: on, then how long
    // a tone must hold and how wide each notch is.
    auto* tone = static_cast<QWidget*>(components_[tone_group]);
    notch_box_ = new QCheckBox(tone);
    notch_box_->setObjectName("notch_auto");
    notch_box_->move(8, 64);
    connect(notch_box_, &QCheckBox::toggled, this, [this](bool on) {
        if (updating_ == 0) k_.set_extended(auto_notch_on, on ? 1 : 0);
    });
    // The mains hum remover beside the hum filter, in one row: which mains, and up to which
    // harmonic. Its items are the hum filter's "off", "50 Hz", "60 Hz" and the gate's word
    // for automatic, so that a language file that translates those translates it, too.
    mains_group_ = new QGroupBox(static_cast<QWidget*>(components_[more_filters_page]));
    mains_group_->setObjectName("hum_mains_group");
    mains_group_->setGeometry(256, 283, 265, 46);
    mains_choice_ = new QComboBox(mains_group_);
    mains_choice_->setObjectName("hum_mains");
    // The choice grows to its longest item, and refresh_hum_and_notch lays out the rest of the row
    // from its width.
    mains_choice_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(mains_choice_, &QComboBox::activated, this, [this](int i) {
        if (updating_ == 0) k_.set_extended(mains_hum_mode, i);
    });

    // The bars move in steps of a size a listener would choose; each shows its value beside it.
    struct Row {
        int id, step;
        QWidget* parent;
        int y;
        const char* name;
    };
    const Row rows[] = {
        {mains_hum_top_hz, 50, mains_group_, 18, "hum_mains_top_hz"},
        {auto_notch_steady_ms, 50, tone, 82, "notch_auto_steady_ms"},
        {auto_notch_width_hz, 1, tone, 103, "notch_auto_width_hz"},
    };
    // Each bar is recorded in extended_bars_ for refresh_hum_and_notch.
    for (const Row& r : rows) {
        ExtendedBar b{r.id, r.step, new QLabel(r.parent), new QSlider(Qt::Horizontal, r.parent),
                      new QLabel(r.parent)};
        const QString name(r.name);
        b.title->setObjectName(name + "_title");
        b.bar->setObjectName(name);
        b.text->setObjectName(name + "_text");
        const ExtendedDef& d = extended_info(r.id);
        // The bar counts in steps. For example, a setting running from 100 to 2000 with a step of
        // 50 gives a bar from 2 to 40.
        b.bar->setRange(d.min / r.step, d.max / r.step);
        // A tenth of the steps, at least 1; that same range gives (2000 - 100) / 50 / 10 = 3.
        b.bar->setPageStep(std::max(1, (d.max - d.min) / r.step / 10));
        b.title->move(24, r.y + 3);
        b.bar->setGeometry(96, r.y, 110, 20);
        b.text->setGeometry(212, r.y + 3, 50, 17);
        // The model receives multiples of the step: position 6 with step 50 sends 300.
        connect(b.bar, &QSlider::valueChanged, this, [this, id = r.id, step = r.step](int v) {
            if (updating_ == 0) k_.set_extended(id, v * step);
        });
        show_value_while_dragged(b.bar);
        extended_bars_.push_back(b);
    }
    refresh_hum_and_notch();
}

// Rebuilds the mains choice's words, then writes every extended row's value, texts and tips, all
// with updating_ raised so nothing is sent back to the model.
void OptionsDialog::refresh_hum_and_notch() {
    const SettingsModel& s = k_.settings();
    const ExtendedSettings& e = s.extended;
    ++updating_;
    const QString mains = qs(e.caption(mains_hum_mode));
    mains_group_->setTitle(mains);
    const std::vector<std::string>& hum = s.items(hum_mode);
    QStringList words;
    // The order is off, automatic, 50 Hz, 60 Hz, which is the index order of the mains setting.
    // With fewer than three hum items, the list stays empty.
    if (hum.size() >= 3)
        words = {qs(hum[0]), qs(s.caption(noise_gate_auto_on)), qs(hum[1]), qs(hum[2])};
    QStringList shown;
    for (int i = 0; i < mains_choice_->count(); ++i) shown << mains_choice_->itemText(i);
    // The list is rebuilt only when its words change, not on every value change.
    if (shown != words) {
        mains_choice_->clear();
        mains_choice_->addItems(words);
    }
    // Set after any rebuild, since clear() drops the current index.
    mains_choice_->setCurrentIndex(e.value(mains_hum_mode));
    mains_choice_->setToolTip(mains + ": " + mains_choice_->currentText());
    notch_box_->setText(qs(e.caption(auto_notch_on)));
    notch_box_->setChecked(e.on(auto_notch_on));
    notch_box_->resize(notch_box_->sizeHint().width(),
                       std::min(notch_box_->sizeHint().height(), 17));
    for (const ExtendedBar& b : extended_bars_) {
        const QString value = extended_value_text(e, b.id);
        // A value between the bar's steps (from the settings file) stays as it is until the
        // bar is moved.
        b.bar->setValue(static_cast<int>(std::lround(e.value(b.id) / static_cast<double>(b.step))));
        b.text->setText(value);
        b.title->setText(qs(e.caption(b.id)));
        b.title->adjustSize();
        // The mains bar's tip is prefixed with the mains caption, and the notch bars' tips with
        // the notch caption.
        const QString stage =
            qs(e.caption(b.id == mains_hum_top_hz ? mains_hum_mode : auto_notch_on));
        b.bar->setToolTip(stage + ": " + qs(e.caption(b.id)) + " " + value);
    }
    // The mains row: the choice as wide as its longest item, "up to" after it, and the bar in
    // the room that is left before its value.
    mains_choice_->setGeometry(8, 16, mains_choice_->sizeHint().width(), 22);
    for (const ExtendedBar& b : extended_bars_) {
        if (b.id != mains_hum_top_hz) continue;
        // Example: a choice whose right edge is at 70 puts the title at x 75. A 40-wide title ends
        // at 114, so the bar starts at 119 and, with the value at 212, is 212 - 4 - 119 = 89 wide.
        b.title->move(mains_choice_->geometry().right() + 5, b.title->y());
        const int left = b.title->geometry().right() + 5;
        b.bar->setGeometry(left, b.bar->y(), b.text->x() - 4 - left, b.bar->height());
    }
    --updating_;
}

void OptionsDialog::refresh_spectral() {
    const ExtendedSettings& e = k_.settings().extended;
    ++updating_;
    spectral_box_->setText(qs(e.caption(spectral_on)));
    spectral_box_->setChecked(e.on(spectral_on));
    spectral_bar_->setValue(e.value(spectral_reduction_db));
    spectral_bar_->setToolTip(qs(e.caption(spectral_reduction_db)) + ": -" +
                              QString::number(e.value(spectral_reduction_db)) + " dB");
    // The setting counts decibels of reduction, so 12 is shown as "-12 dB".
    spectral_text_->setText("-" + QString::number(e.value(spectral_reduction_db)) + " dB");
    --updating_;
}

// Fits every caption into its room with the platform font, smaller where it must be.
void OptionsDialog::fit_texts() {
    // Only placed widgets are fitted; the extra rows and unplaced components keep their fonts.
    for (int id = 0; id < component_count; ++id) {
        auto* w = qobject_cast<QWidget*>(components_[static_cast<size_t>(id)]);
        const Placement* p = place_of(id);
        if (w == nullptr || p == nullptr) continue;
        w->setFont(font());  // back to the dialog's font, then down as far as needed
        if (id == about_name) {
            QFont big("Arial Black");
            big.setPixelSize(15);
            big.setWeight(QFont::Black);
            w->setFont(big);
        }
        // Labels and checkboxes of their own width get the room up to the next widget on their
        // rows.
        if (p->w == 0 &&
            (qobject_cast<QLabel*>(w) != nullptr || qobject_cast<QCheckBox*>(w) != nullptr)) {
            QRect r(p->x, p->y, w->sizeHint().width(), w->sizeHint().height());
            int avail = room(w, r);
            // The width is cut to the room even when the 6-point floor still does not fit.
            shrink(w, [&] { return w->sizeHint().width() <= avail; });
            // As tall as its font needs: descenders are not cut off.
            w->resize(std::min(w->sizeHint().width(), avail),
                      std::max(w->height(), w->sizeHint().height()));
        } else if (auto* r = dynamic_cast<RadioGroupBox*>(w)) {
            // The font shrinks until every item fits its row and column, then the items are laid
            // out again at the new size.
            shrink(w, [&] { return r->fits(); });
            r->arrange();
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            // Six pixels are kept for the button's frame.
            shrink(w, [&] {
                return QFontMetrics(b->font()).horizontalAdvance(b->text()) <= b->width() - 6;
            });
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            // Group titles keep twelve pixels, as the radio boxes' titles do.
            shrink(w, [&] {
                return QFontMetrics(g->font()).horizontalAdvance(g->title()) <= g->width() - 12;
            });
        }
    }
}

// Every bar's tip is recomputed, since one setting can change what another bar's value means.
void OptionsDialog::update_tips() {
    for (int id = 0; id < component_count; ++id)
        if (auto* b = qobject_cast<QSlider*>(components_[static_cast<size_t>(id)]))
            b->setToolTip(trackbar_tip(k_.settings(), id));
}

// Texts changed: fitted once, when the present batch of changes is done.
void OptionsDialog::refit() {
    // Many caption changes, such as a whole language file, lead to one fit_texts call on the next
    // pass of the event loop.
    if (refit_pending_) return;
    refit_pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before fitting, so a caption change made meanwhile schedules another pass.
            refit_pending_ = false;
            fit_texts();
        },
        Qt::QueuedConnection);
}

void OptionsDialog::bind(int id) {
    // Items come before value, so that the index exists. Range comes before value, since a slider
    // clamps setValue to its old range. Captions and texts are not pushed here; the captions came
    // with construction.
    ++updating_;
    for (int what : {static_cast<int>(Change::items), static_cast<int>(Change::range),
                     static_cast<int>(Change::value), static_cast<int>(Change::enabled)})
        refresh(id, what);
    --updating_;
}

void OptionsDialog::fill_items(int id) {
    const auto& items = k_.settings().items(id);
    QObject* o = components_[static_cast<size_t>(id)];
    if (auto* r = dynamic_cast<RadioGroupBox*>(o)) {
        r->set_items(items);
    } else if (auto* c = qobject_cast<QComboBox*>(o)) {
        // clear() would empty an editable combo's text as well, so the text is restored after the
        // new items.
        QString edit_text = c->isEditable() ? c->currentText() : QString();
        c->clear();
        for (const std::string& it : items) c->addItem(qs(it));
        if (c->isEditable()) c->setEditText(edit_text);
    }
}

void OptionsDialog::refresh(int id, int what) {
    // The mains choice borrows the hum items and the gate's caption, so any change to either
    // rebuilds it. It is skipped during build, before the extra rows exist.
    if ((id == hum_mode || id == noise_gate_auto_on) && mains_choice_ != nullptr)
        refresh_hum_and_notch();
    // The dialog title is not a component and lies outside the range checked below.
    if (id == dialogtitle_id) {
        setWindowTitle(qs(k_.settings().title()));
        return;
    }
    if (id < 0 || id >= component_count || components_.size() <= static_cast<size_t>(id)) return;
    QObject* o = components_[static_cast<size_t>(id)];
    // Null for ids that build has not yet reached.
    if (o == nullptr) return;
    const SettingsModel& s = k_.settings();
    // Nested inside bind or refresh's own recursion, the counter simply goes higher.
    ++updating_;
    switch (static_cast<Change>(what)) {
        case Change::value: {
            int v = s.value(id);
            if (auto* c = qobject_cast<QCheckBox*>(o))
                c->setChecked(v != 0);
            else if (auto* b = qobject_cast<QSlider*>(o))
                b->setValue(v);
            else if (auto* r = dynamic_cast<RadioGroupBox*>(o))
                r->set_index(v);
            else if (auto* c2 = qobject_cast<QComboBox*>(o))
                c2->setCurrentIndex(v);
            break;
        }
        case Change::items:
            fill_items(id);
            // New items may need more room, so the fonts are fitted again after this batch.
            if (s.kind(id) == ComponentKind::radiogroup) refit();
            // The new buttons or list have no selection yet, so the value is set again.
            refresh(id, static_cast<int>(Change::value));
            break;
        case Change::range:
            // Only sliders take a range; a value outside the new range is clamped by the slider.
            if (auto* b = qobject_cast<QSlider*>(o)) b->setRange(s.minimum(id), s.maximum(id));
            break;
        case Change::enabled:
            if (auto* w = qobject_cast<QWidget*>(o)) w->setEnabled(s.enabled(id));
            break;
        case Change::caption: {
            refit();
            QString t = qs(s.caption(id));
            if (s.kind(id) == ComponentKind::tabsheet) {
                pages_->setTabText(pages_->indexOf(static_cast<QWidget*>(o)), t);
            } else if (auto* g = qobject_cast<QGroupBox*>(o)) {
                g->setTitle(t);
            } else if (auto* l = qobject_cast<QLabel*>(o)) {
                l->setText(t);
                // A label placed with a fixed width keeps it; other labels take their text's size
                // before fit_texts shrinks them.
                if (place_of(id) == nullptr || place_of(id)->w == 0) l->adjustSize();
            } else if (auto* b = qobject_cast<QAbstractButton*>(o)) {
                b->setText(t);
                if (qobject_cast<QCheckBox*>(o) != nullptr) b->adjustSize();
            }
            break;
        }
        case Change::text:
            if (auto* e = qobject_cast<QLineEdit*>(o)) {
                // setText only when the text differs, because setText moves the cursor to the end,
                // and the model echoes what the user is typing.
                if (e->text() != qs(s.text(id))) e->setText(qs(s.text(id)));
            } else if (auto* c = qobject_cast<QComboBox*>(o); c != nullptr && c->isEditable()) {
                c->setEditText(qs(s.text(id)));
            }
            break;
        case Change::title:
            break;
    }
    // A value, a range or a caption can change what another bar's value means.
    if (components_.back() != nullptr) update_tips();
    --updating_;
}

// The language file is read first, then the colour and devices. Next, config.dat and the settings
// file are read with rebuilds held, and memory 0 is recalled. The window is kept on screen and the
// key list filled. Only after rebuilds are released are the display made ready and every stage
// designed.
void OptionsDialog::options_init() {
    const SettingsModel& s = k_.settings();
    const ViewState& v = k_.view();
    // The mixer views empty, then the language file over the German texts.
    k_.reset_mixer_views();
    {
        std::string why;
        const std::filesystem::path file = language_file(".");
        // An empty path reads nothing. A failed read is reported only when it gives a reason.
        if (!file.empty() && !k_.read_language(file, &why) && !why.empty())
            std::fprintf(stderr, "klangsieb: %s\n", why.c_str());
        // The click remover's "on" box has no place in a language file (its Tag keeps it
        // out); it reads as the same box of the tone filter above it does.
        k_.set_control_caption(click_remover_on, s.caption(tone_on));
        // The translated captions need their fonts fitted at once, before the settings are loaded.
        fit_texts();
    }
    // The LCD's own colour grey until the file says otherwise; the sound devices listed.
    k_.set_user_colour(0x00808080);
    // Set before config.dat is read, so a colour stored there replaces it.
    k_.list_devices();
    // config.dat and the settings file beside it, read with the stages held, then the state
    // of the last exit (memory 0) recalled; the first memory is the current one on a first
    // start.
    k_.hold_rebuilds(true);
    // A missing config.dat is normal on a first start and is not reported.
    if (ConfigStatus st = load_config(k_, tag_config);
        st != ConfigStatus::ok && st != ConfigStatus::missing)
        std::fprintf(stderr, "klangsieb: config.dat ignored: %s\n", describe(st));
    {
        std::vector<std::string> notes;
        if (ConfigStatus st = k_.load_extended_settings(settings_file_name, notes);
            st != ConfigStatus::ok && st != ConfigStatus::missing)
            notes.push_back(std::string(settings_file_name) + " ignored: " + describe(st));
        for (const std::string& n : notes) std::fprintf(stderr, "klangsieb: %s\n", n.c_str());
    }
    // Memory 0 holds the state of the last exit, which shut_down stores.
    recall_preset(k_, 0);
    if (v.current_preset.load() == 0) k_.set_current_preset(1);
    // Keep at least 50 pixels of the main window on the screen.
    if (QScreen* scr = QGuiApplication::primaryScreen()) {
        QRect g = scr->geometry();
        int left = v.window_left, top = v.window_top;
        // Example: on a screen 1920 wide, a stored left of 1900 becomes 1870.
        if (left > g.width() - 50) left = g.width() - 50;
        if (left < 0) left = 0;
        if (top > g.height() - 50) top = g.height() - 50;
        if (top < 0) top = 0;
        k_.set_window_place(left, top);
        main_.move(left, top);
    }
    // The memories' names in the key assignment list, the first one chosen.
    std::vector<std::string> entries;
    // Each item reads "n:name" for memories 1 to 6; key_assignment_clicked rewrites one item in
    // the same form.
    for (int n = 1; n <= 6; ++n) entries.push_back(std::to_string(n) + ":" + k_.presets().name(n));
    k_.set_control_items(key_choice, entries);
    k_.set_control(key_choice, 0);
    k_.set_control_text(key_text, k_.presets().name(1));
    // Four tabs; a stored index outside 0..3 is clamped.
    pages_->setCurrentIndex(std::clamp(v.open_tab, 0, 3));
    // Everything read: the LCD and the spectrum made ready in their colours, every stage
    // designed once, and only then the display switched on and drawn.
    k_.hold_rebuilds(false);
    // The LCD and spectrum are made ready before the first colour and filter design, and the
    // display is switched on only after both.
    main_.lcd().init_lcd();
    main_.display_data().fft_init();
    lcd_colour_clicked();
    k_.apply_filter_settings(-1);
    k_.set_display_enabled(true);
    main_.update_panel();
}

// Runs once; later calls return the first result.
bool OptionsDialog::shut_down() {
    if (destroyed_) return saved_;
    destroyed_ = true;
    k_.set_window_place(main_.x(), main_.y());
    k_.set_open_tab(pages_->currentIndex());
    // Memory 0 must hold the present state before config.dat is written, since options_init
    // recalls it at the next start.
    k_.store_memory(0);
    std::string why;
    // Both files are written even if the first fails. saved_ is true only when both succeed.
    saved_ = save_config(k_, config_file_name, &why);
    if (!saved_) std::fprintf(stderr, "klangsieb: %s\n", why.c_str());
    if (!k_.save_extended_settings(settings_file_name, &why)) {
        std::fprintf(stderr, "klangsieb: %s\n", why.c_str());
        saved_ = false;
    }
    return saved_;
}

// Returns the dialog's client rectangle. The size is capped to the available area and x is clamped
// so the whole frame stays inside. It prefers below the panel, then above it, then as low as fits.
QRect dialog_place(const QRect& available, const QRect& panel, QSize pages, const QMargins& frame) {
    const int w = std::min(pages.width() + frame.left() + frame.right(), available.width());
    const int h = std::min(pages.height() + frame.top() + frame.bottom(), available.height());
    // The right bound is available.right() + 1 - w, so the frame's right edge lands on the area's
    // last column at most.
    const int x = std::clamp(panel.x(), available.left(), available.right() + 1 - w);
    int y = panel.bottom() + 3;  // below the panel, as it always opened
    // Example: an area ending at row 1039, a panel from 700 to 900 and a frame height of 392.
    // Below gives 903 + 392 = 1295, too low; above gives 700 - 2 - 392 = 306.
    if (y + h > available.bottom() + 1) {
        y = panel.top() - 2 - h;                                  // above it
        if (y < available.top()) y = available.bottom() + 1 - h;  // as low as it fits
    }
    // The frame is taken off again because resize and move work on the client area.
    return {x, y, w - frame.left() - frame.right(), h - frame.top() - frame.bottom()};
}

void OptionsDialog::open_beside(const QRect& panel, const QRect& available) {
    // The window manager's frame is known once the dialog has been shown; before, a title bar
    // of the usual height is assumed.
    QMargins frame(0, 30, 0, 0);
    // shown_before_ keeps the measured frame for later openings while the dialog is hidden.
    if (isVisible() || shown_before_) {
        const QRect f = frameGeometry(), g = geometry();
        frame = QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(),
                         f.bottom() - g.bottom());
    }
    // The pages' size, not the dialog's present size, so each opening asks for the full room
    // again.
    const QRect r = dialog_place(available, panel, pages_size, frame);
    resize(r.size());
    move(r.topLeft());
    show();
    raise();
    activateWindow();
    shown_before_ = true;
}

// Ignored until the settings are ready. The colour comes from the chosen item, the bright box and
// the user colour; the present colour is passed in as well. The LCD is then cleared and the panel
// and status icons drawn in it.
void OptionsDialog::lcd_colour_clicked() {
    if (!k_.settings().ready()) return;
    LcdRenderer& g = main_.lcd();
    g.lcd_colour =
        lcd_colour_for(k_.settings().item_index(lcd_colour), k_.settings().checked(lcd_bright_on),
                       k_.view().user_colour.load(), g.lcd_colour);
    g.lcd_clear();
    main_.update_panel();
    g.draw_status_icons();
}

void OptionsDialog::choose_colour_clicked() {
    if (!k_.settings().ready()) return;
    QColor held = color_dialog_->currentColor();
    QColor chosen = held;
    // In tests, an invalid colour acts as a cancel and keeps the held colour.
    if (test_choice_) {
        if (test_colour_.isValid()) chosen = test_colour_;
    } else if (color_dialog_->exec() == QDialog::Accepted) {
        chosen = color_dialog_->selectedColor();
    }
    // A cancel also re-applies the held colour, so the LCD is always redrawn.
    color_dialog_->setCurrentColor(chosen);
    // The dialog's RGB value is converted with colour_value before it is stored as the user
    // colour.
    k_.set_user_colour(colour_value(chosen.rgb()));
    lcd_colour_clicked();
}

// k is the list index 0..5, which is memory k + 1. Choosing in the list shows that memory's name
// in the edit box. Any other sender stores the present state into the memory and renames its list
// item.
void OptionsDialog::key_assignment_clicked(int sender) {
    int k = k_.settings().item_index(key_choice);
    // Nothing is chosen or the index is out of range: no memory is touched.
    if (k < 0 || k > 5) return;
    if (sender == key_choice) {
        k_.set_control_text(key_text, k_.presets().name(k + 1));
        return;
    }
    // The memory takes the first 16 characters of the edit box as its name.
    k_.store_memory(k + 1);
    // The name is read back from the presets after storing, so the list and the LCD show the name
    // as the memory keeps it.
    const std::string name = k_.presets().name(k + 1);
    // The item is rewritten as "n:name" and chosen again, since changing the items can reset the
    // choice.
    k_.set_control_item(key_choice, k, std::to_string(k + 1) + ":" + name);
    k_.set_control(key_choice, k);
    main_.lcd().draw_preset_name(k + 1, name);
}

}  // namespace ks

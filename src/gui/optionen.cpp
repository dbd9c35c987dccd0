/*
 * Builds the options dialog from a settings model: one widget per component id, its kind from the
 * model's definition and its place from the places table. User changes in a widget are written to
 * the model; the model's observer calls refresh, which pushes values, items, ranges, enabled
 * states and captions back into the widgets, while the updating_ counter keeps those updates from
 * being written back again. fittexts makes fonts smaller where a caption does not fit its room,
 * and trackbartip turns each bar's position into the text of its tooltip. optionsinit brings up
 * language, devices, config and display in numbered steps; FormDestroy saves window place, preset
 * 0 and the config once.
 */
#include "gui/optionen.h"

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
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>
#include <cmath>
#include <cstdio>
#include <functional>

#include "audio/klangcore.h"
#include "display/fft.h"
#include "gui/dsp.h"
#include "gui/grafik.h"
#include "gui/sprachwahl.h"
#include "settings/inifile.h"
#include "settings/lngfile.h"

namespace ks {
namespace {

// A radio group: a titled box whose items share its client height, as the form lays them out.
class tradiogroup : public QGroupBox {
  public:
    // Exclusive, so at most one item is checked; a click reports the item's id, which setitems
    // makes equal to the item's index in the model.
    explicit tradiogroup(QWidget* parent) : QGroupBox(parent), group_(this) {
        group_.setExclusive(true);
        QObject::connect(&group_, &QButtonGroup::idClicked, this, [this](int i) {
            if (onclick) onclick(i);
        });
    }
    // The old buttons are removed from the group and deleted before the new ones are made, one per
    // item with id equal to its index.
    void setitems(const std::vector<std::string>& items) {
        for (QAbstractButton* b : group_.buttons()) {
            group_.removeButton(b);
            delete b;
        }
        const int n = static_cast<int>(items.size());
        for (int i = 0; i < n; ++i) {
            auto* b = new QRadioButton(QString::fromStdString(items[static_cast<size_t>(i)]), this);
            group_.addButton(b, i);
            b->show();
        }
        arrange();
    }
    // Items fill the columns from top to bottom, as many rows as the longest column needs;
    // the rows share the client height below the title.
    void setcolumns(int columns, int span) {
        // At least one column, so rows() always has a divisor; a span of 0 lets the items use the
        // whole box.
        columns_ = std::max(1, columns);
        span_ = span;
        arrange();
    }
    // Rounded up: 5 items in 2 columns need 3 rows, items 0..2 in the first column and 3..4 in the
    // second. An empty group counts as one item, so the result is at least 1.
    int rows() const {
        const int n = std::max(1, static_cast<int>(group_.buttons().size()));
        return (n + columns_ - 1) / columns_;
    }
    // The height less the 16 pixel title strip and 4 at the bottom, shared by the rows: a box 89
    // high with 3 rows gives 69 / 3 = 23 pixels.
    int rowheight() const { return std::max(1, height() - 16 - 4) / rows(); }
    // The width the items may take: the box, or less where another control sits over it.
    int itemspan() const { return span_ > 0 ? span_ : width() - 12; }
    // Whether every item fits its row and its column at the present font.
    bool fits() const {
        // False when the title is wider than the box, when any item is more than 2 pixels taller
        // than its row, or when the columns side by side, from x 8 with gap pixels between them,
        // end past 8 + itemspan().
        if (QFontMetrics(font()).horizontalAdvance(title()) > width() - 12) return false;
        int right = 8 + (columns_ - 1) * gap;
        for (int c = 0; c < columns_; ++c) right += columnwidth(c);
        for (QAbstractButton* b : group_.buttons())
            if (b->sizeHint().height() > rowheight() + 2) return false;
        return right <= 8 + itemspan();
    }
    // Item i goes to column i / rows() and row i % rows(). With 5 items, 2 columns and 23 pixel
    // rows, item 4 sits in column 1, row 1: x is 8 plus column 0's width plus 8, and y is 16 + 23
    // + (23 - height) / 2. A single column takes the whole inner width.
    void arrange() {
        const int rowh = rowheight();
        const int n = rows();
        for (QAbstractButton* b : group_.buttons()) {
            const int i = group_.id(b);
            const int c = i / n;
            int x = 8;
            for (int k = 0; k < c; ++k) x += columnwidth(k) + gap;
            const int w = columns_ == 1 ? width() - 12 : columnwidth(c);
            // Never more than 2 pixels taller than its row, and centred in it.
            const int bh = std::min(b->sizeHint().height(), rowh + 2);
            b->setGeometry(x, 16 + (i % n) * rowh + (rowh - bh) / 2, w, bh);
        }
    }
    void setindex(int i) {
        // An index with no button, such as -1, unchecks the checked one; exclusivity is switched
        // off for that moment because an exclusive group does not let its checked button be
        // unchecked.
        QAbstractButton* b = group_.button(i);
        if (b != nullptr) {
            b->setChecked(true);
        } else if (QAbstractButton* c = group_.checkedButton()) {
            group_.setExclusive(false);
            c->setChecked(false);
            group_.setExclusive(true);
        }
    }
    std::function<void(int)> onclick;

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QGroupBox::resizeEvent(e);
        // The layout depends on the height and on font metrics, so a resize and a font change
        // (shrink sets smaller fonts) both lay the items out again.
        arrange();
    }
    void changeEvent(QEvent* e) override {
        QGroupBox::changeEvent(e);
        if (e->type() == QEvent::FontChange) arrange();
    }

  private:
    static constexpr int gap = 8;  // between columns
    // A column is as wide as its widest item.
    int columnwidth(int c) const {
        int w = 0;
        for (QAbstractButton* b : group_.buttons())
            if (group_.id(b) / rows() == c) w = std::max(w, b->sizeHint().width());
        return w;
    }

    // The radio buttons are children of the box; setitems deletes them itself when the items
    // change.
    QButtonGroup group_;
    int columns_ = 1;
    int span_ = 0;
};

// The scale under a horizontal track bar: its numbers, one per position, each centred under
// the thumb's place for that position, so that the scale reads what the bar sets.
class tscalelabel : public QLabel {
  public:
    // bar is the object name of the slider beside the label; marks() looks it up on each call.
    tscalelabel(const QString& text, QWidget* parent, QString bar)
        : QLabel(text, parent), bar_(std::move(bar)) {}
    QSize sizeHint() const override {
        // Wide enough for the right half of the rightmost centred number, so it is not cut off;
        // without marks the label's own hint is used.
        const QSize natural = QLabel::sizeHint();
        int right = 0;
        const auto places = marks();
        if (places.empty()) return natural;
        for (const auto& [x, t] : places)
            right = std::max(right, x + (fontMetrics().horizontalAdvance(t) + 1) / 2);
        return {right, natural.height()};
    }

  protected:
    void paintEvent(QPaintEvent* e) override {
        const auto places = marks();
        if (places.empty()) return QLabel::paintEvent(e);
        // Each number is centred on its x with its baseline at the font's ascent, so its top is at
        // the label's top.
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
        // The text, split at blanks, must hold one number per position: a bar ranging 1..4 needs
        // four numbers.
        std::vector<std::pair<int, QString>> out;
        auto* bar = parentWidget()->findChild<QSlider*>(bar_, Qt::FindDirectChildrenOnly);
        if (bar == nullptr) return out;
        const QStringList numbers = text().split(' ', Qt::SkipEmptyParts);
        if (numbers.size() != bar->maximum() - bar->minimum() + 1) return out;
        QStyleOptionSlider o;
        o.initFrom(bar);
        o.orientation = bar->orientation();
        o.minimum = bar->minimum();
        o.maximum = bar->maximum();
        o.sliderPosition = bar->sliderPosition();
        const QRect handle =
            bar->style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderHandle, bar);
        // The handle's centre travels the bar's width less one handle width. For a bar 80 wide, a
        // 10 pixel handle and the range 0..2: span 70, positions 0, 35 and 70, centres 5, 40 and
        // 75. The bar and the label share a parent, so the difference of their x moves a centre
        // into the label's coordinates.
        const int span = bar->width() - handle.width();
        for (int i = 0; i < numbers.size(); ++i) {
            const int at = QStyle::sliderPositionFromValue(bar->minimum(), bar->maximum(),
                                                           bar->minimum() + i, span) +
                           handle.width() / 2;
            out.emplace_back(bar->x() + at - x(), numbers[i]);
        }
        return out;
    }

    QString bar_;
};

// A pair of up/down arrow buttons; each click is an event with its direction.
class tupdown : public QWidget {
  public:
    explicit tupdown(QWidget* parent) : QWidget(parent) {
        up_ = new QToolButton(this);
        down_ = new QToolButton(this);
        up_->setArrowType(Qt::UpArrow);
        down_->setArrowType(Qt::DownArrow);
        // A held arrow repeats its click; each click reports +1 for up and -1 for down.
        up_->setAutoRepeat(true);
        down_->setAutoRepeat(true);
        QObject::connect(up_, &QToolButton::clicked, this, [this] {
            if (onclick) onclick(1);
        });
        QObject::connect(down_, &QToolButton::clicked, this, [this] {
            if (onclick) onclick(-1);
        });
    }
    std::function<void(int)> onclick;

  protected:
    void resizeEvent(QResizeEvent*) override {
        up_->setGeometry(0, 0, width(), height() / 2);
        // The down arrow takes the rest, so an odd height leaves no gap: 41 pixels become 20 and
        // 21.
        down_->setGeometry(0, height() / 2, width(), height() - height() / 2);
    }

  private:
    QToolButton* up_;
    QToolButton* down_;
};

// Where each component sits: its parent (a tab sheet or a group box) and its rectangle; a
// width or height of 0 means the size the text needs.
struct tplace {
    // id and parent are component ids; x and y are relative to the parent's client area.
    int id, parent, x, y, w, h;
};
// The size of each vertical filter bar on the IIR and FIR tabs.
constexpr int bar_v = 35, bar_vh = 110;
// clang-format off
const tplace places[] = {
    // IIR tab
    {Bevel1, TabSheet2, 96, 32, 3, 209}, {Bevel2, TabSheet2, 200, 32, 3, 209},
    {Bevel3, TabSheet2, 368, 32, 3, 209}, {Bevel4, TabSheet2, 0, 24, 528, 3},
    {Bevel5, TabSheet2, 0, 248, 528, 3}, {Bevel6, TabSheet2, 200, 256, 3, 73},
    {Bevel7, TabSheet2, 408, 254, 3, 75},
    {Label1, TabSheet2, 24, 8, 0, 0}, {Label2, TabSheet2, 136, 8, 0, 0},
    {Label3, TabSheet2, 256, 8, 0, 0}, {Label4, TabSheet2, 416, 8, 0, 0},
    {Label43, TabSheet2, 8, 32, 0, 0}, {Label5, TabSheet2, 112, 32, 0, 0},
    {Label6, TabSheet2, 208, 32, 0, 0}, {Label7, TabSheet2, 296, 32, 0, 0},
    {Label8, TabSheet2, 376, 32, 0, 0}, {Label9, TabSheet2, 462, 32, 0, 0},
    {Label12, TabSheet2, 56, 56, 0, 0}, {Label13, TabSheet2, 56, 96, 0, 0},
    {Label14, TabSheet2, 56, 136, 0, 0}, {Label15, TabSheet2, 160, 56, 0, 0},
    {Label16, TabSheet2, 160, 96, 0, 0}, {Label17, TabSheet2, 160, 136, 0, 0},
    {Label10, TabSheet2, 24, 184, 0, 0}, {Label11, TabSheet2, 120, 184, 0, 0},
    {Label18, TabSheet2, 0, 232, 96, 0}, {Label19, TabSheet2, 100, 232, 92, 0},
    {Label20, TabSheet2, 264, 56, 0, 0}, {Label21, TabSheet2, 264, 96, 0, 0},
    {Label22, TabSheet2, 264, 136, 0, 0}, {Label23, TabSheet2, 336, 56, 0, 0},
    {Label24, TabSheet2, 336, 96, 0, 0}, {Label25, TabSheet2, 336, 136, 0, 0},
    {Label26, TabSheet2, 424, 56, 0, 0}, {Label27, TabSheet2, 424, 96, 0, 0},
    {Label28, TabSheet2, 424, 136, 0, 0}, {Label29, TabSheet2, 496, 56, 0, 0},
    {Label30, TabSheet2, 496, 96, 0, 0}, {Label31, TabSheet2, 496, 144, 0, 0},
    {Label35, TabSheet2, 240, 256, 0, 0}, {Label34, TabSheet2, 224, 280, 0, 0},
    {Label44, TabSheet2, 272, 296, 0, 0}, {label49, TabSheet2, 264, 312, 0, 0},
    {hpfreq, TabSheet2, 16, 48, bar_v, bar_vh}, {tpfreq, TabSheet2, 120, 48, bar_v, bar_vh},
    {bf1freq, TabSheet2, 224, 48, bar_v, bar_vh}, {bf1breit, TabSheet2, 296, 48, bar_v, bar_vh},
    {bf2freq, TabSheet2, 384, 48, bar_v, bar_vh}, {bf2breit, TabSheet2, 454, 48, bar_v, bar_vh},
    {hpein, TabSheet2, 24, 160, 0, 0}, {Tpein, TabSheet2, 128, 160, 0, 0},
    {bf1ein, TabSheet2, 240, 168, 0, 0}, {bf1rast, TabSheet2, 240, 192, 0, 0},
    {bf1sperr, TabSheet2, 240, 216, 0, 0}, {bf2ein, TabSheet2, 408, 168, 0, 0},
    {bf2rast, TabSheet2, 408, 192, 0, 0}, {bf2sperr, TabSheet2, 408, 216, 0, 0},
    {hpord, TabSheet2, 8, 200, 80, 33}, {tpord, TabSheet2, 104, 200, 80, 33},
    {filtercharackt, TabSheet2, 24, 256, 170, 65}, {Button3, TabSheet2, 424, 280, 92, 25},
    // FIR tab
    {Bevel8, TabSheet4, 96, 32, 3, 209}, {Bevel9, TabSheet4, 200, 32, 3, 209},
    {Bevel10, TabSheet4, 368, 32, 3, 209}, {Bevel11, TabSheet4, 0, 24, 528, 3},
    {Bevel12, TabSheet4, 0, 248, 528, 3},
    {Label45, TabSheet4, 24, 8, 0, 0}, {Label46, TabSheet4, 136, 8, 0, 0},
    {Label47, TabSheet4, 256, 8, 0, 0}, {Label48, TabSheet4, 416, 8, 0, 0},
    {Label65, TabSheet4, 8, 32, 0, 0}, {Label64, TabSheet4, 112, 32, 0, 0},
    {Label70, TabSheet4, 208, 32, 0, 0}, {Label71, TabSheet4, 296, 32, 0, 0},
    {Label50, TabSheet4, 376, 32, 0, 0}, {Label51, TabSheet4, 462, 32, 0, 0},
    {Label52, TabSheet4, 56, 56, 0, 0}, {Label53, TabSheet4, 56, 96, 0, 0},
    {Label54, TabSheet4, 56, 136, 0, 0}, {Label56, TabSheet4, 160, 56, 0, 0},
    {Label57, TabSheet4, 160, 96, 0, 0}, {Label58, TabSheet4, 160, 136, 0, 0},
    {Label61, TabSheet4, 264, 56, 0, 0}, {Label62, TabSheet4, 264, 96, 0, 0},
    {Label63, TabSheet4, 264, 136, 0, 0}, {Label73, TabSheet4, 336, 56, 0, 0},
    {Label74, TabSheet4, 336, 96, 0, 0}, {Label75, TabSheet4, 336, 136, 0, 0},
    {Label66, TabSheet4, 424, 56, 0, 0}, {Label67, TabSheet4, 424, 96, 0, 0},
    {Label68, TabSheet4, 424, 136, 0, 0}, {Label55, TabSheet4, 496, 56, 0, 0},
    {Label59, TabSheet4, 496, 96, 0, 0}, {Label60, TabSheet4, 496, 144, 0, 0},
    {Label72, TabSheet4, 16, 256, 0, 0}, {Label69, TabSheet4, 0, 312, 196, 0},
    {TrackBar5, TabSheet4, 16, 48, bar_v, bar_vh}, {TrackBar8, TabSheet4, 120, 48, bar_v, bar_vh},
    {TrackBar4, TabSheet4, 224, 48, bar_v, bar_vh}, {TrackBar3, TabSheet4, 296, 48, bar_v, bar_vh},
    {TrackBar2, TabSheet4, 384, 48, bar_v, bar_vh}, {TrackBar1, TabSheet4, 454, 48, bar_v, bar_vh},
    {CheckBox4, TabSheet4, 16, 160, 0, 0}, {CheckBox8, TabSheet4, 120, 160, 0, 0},
    {CheckBox9, TabSheet4, 224, 160, 0, 0}, {CheckBox11, TabSheet4, 224, 192, 0, 0},
    {CheckBox10, TabSheet4, 224, 208, 0, 0}, {CheckBox18, TabSheet4, 224, 224, 0, 0},
    {CheckBox12, TabSheet4, 384, 160, 0, 0}, {CheckBox14, TabSheet4, 384, 192, 0, 0},
    {CheckBox13, TabSheet4, 384, 208, 0, 0}, {CheckBox19, TabSheet4, 384, 224, 0, 0},
    {TrackBar7, TabSheet4, 8, 272, 177, 33},
    // "Erweiterte Filter " tab
    {GroupBox1, TabSheet1, 0, 8, 241, 321},
    {rauschein, GroupBox1, 16, 24, 0, 0}, {Label33, GroupBox1, 16, 48, 0, 0},
    {rauschauto, GroupBox1, 96, 46, 0, 0}, {rauschpegel, GroupBox1, 8, 64, 193, 33},
    {Label36, GroupBox1, 8, 96, 0, 0}, {Label37, GroupBox1, 96, 96, 0, 0},
    {Label38, GroupBox1, 184, 96, 0, 0}, {CheckBox15, GroupBox1, 16, 152, 0, 0},
    {StaticText1, GroupBox1, 16, 176, 0, 0}, {squelchpegel, GroupBox1, 8, 192, 193, 33},
    {CheckBox3, GroupBox1, 16, 264, 0, 0}, {Label79, GroupBox1, 156, 304, 0, 0},
    {GroupBox9, TabSheet1, 256, 8, 265, 81},
    {CheckBox6, GroupBox9, 8, 24, 0, 0}, {CheckBox5, GroupBox9, 8, 48, 0, 0},
    {UpDown1, GroupBox9, 136, 16, 25, 41}, {UpDown2, GroupBox9, 160, 16, 25, 41},
    {UpDown3, GroupBox9, 184, 16, 25, 41},
    {GroupBox4, TabSheet1, 256, 96, 265, 65},
    {CheckBox16, GroupBox4, 8, 24, 0, 0}, {TrackBar10, GroupBox4, 96, 16, 150, 25},
    {Label80, GroupBox4, 180, 46, 0, 0},
    {GroupBox8, TabSheet1, 256, 168, 265, 65},
    {CheckBox7, GroupBox8, 8, 24, 0, 0}, {TrackBar9, GroupBox8, 96, 16, 150, 25},
    {Label76, GroupBox8, 180, 46, 0, 0},
    {RadioGroup1, TabSheet1, 256, 240, 265, 89}, {TrackBar6, TabSheet1, 456, 248, 25, 73},
    // "Optionen" tab
    {GroupBox2, TabSheet3, 8, 8, 345, 129},
    {fftglatt, GroupBox2, 8, 16, 84, 105}, {bgfarbe, GroupBox2, 96, 16, 153, 105},
    {lighton, GroupBox2, 176, 56, 0, 0}, {colorchoice, GroupBox2, 174, 88, 72, 25},
    {Radiolevel, GroupBox2, 254, 16, 88, 105},
    {GroupBox7, TabSheet3, 360, 8, 161, 129},
    {Combotaste, GroupBox7, 16, 28, 129, 0}, {Edittaste, GroupBox7, 16, 64, 129, 0},
    {tastbeleg, GroupBox7, 40, 96, 75, 25},
    {GroupBox5, TabSheet3, 8, 144, 241, 185},
    {ComboBox1, GroupBox5, 8, 16, 169, 0}, {CheckBox1, GroupBox5, 8, 48, 0, 0},
    {Button2, GroupBox5, 128, 48, 73, 25}, {Label32, GroupBox5, 8, 100, 0, 0},
    {ComboBoxmixereingang, GroupBox5, 112, 92, 121, 0},
    {TrackBar12, GroupBox5, 8, 118, 25, 59}, {CheckBox29, GroupBox5, 40, 126, 0, 0},
    {CheckBox25, GroupBox5, 40, 143, 0, 0}, {CheckBox26, GroupBox5, 40, 160, 0, 0},
    {trackbareingang, GroupBox5, 120, 120, 25, 59}, {CheckBox30, GroupBox5, 152, 126, 0, 0},
    {CheckBox17, GroupBox5, 152, 143, 0, 0}, {CheckBox20, GroupBox5, 152, 160, 0, 0},
    {GroupBox6, TabSheet3, 256, 144, 265, 185},
    {ComboBox2, GroupBox6, 8, 16, 177, 0}, {Button1, GroupBox6, 200, 16, 49, 25},
    {LabelDigaus, GroupBox6, 8, 46, 0, 0}, {TrackBardigaus, GroupBox6, 8, 62, 62, 25},
    {Label39, GroupBox6, 96, 46, 0, 0}, {TrackBar11, GroupBox6, 96, 62, 62, 25},
    {Label40, GroupBox6, 8, 100, 0, 0}, {ComboBox3, GroupBox6, 136, 92, 121, 0},
    {TrackBar13, GroupBox6, 8, 118, 25, 59}, {CheckBox27, GroupBox6, 40, 126, 0, 0},
    {CheckBox23, GroupBox6, 40, 143, 0, 0}, {CheckBox24, GroupBox6, 40, 160, 0, 0},
    {TrackBarwaveaus, GroupBox6, 136, 120, 25, 57}, {CheckBox28, GroupBox6, 168, 126, 0, 0},
    {CheckBox21, GroupBox6, 168, 143, 0, 0}, {CheckBox22, GroupBox6, 168, 160, 0, 0},
};
// clang-format on

// The hum filter's items end before its frequency bar (TrackBar6 at x 456 of the tab).
constexpr int humitemspan = 456 - 256 - 8 - 4;

// Linear search; components without an entry (the page control, the tab sheets, the colour dialog)
// get nullptr, and build sets no geometry for them.
const tplace* placeof(int id) {
    for (const tplace& p : places)
        if (p.id == id) return &p;
    return nullptr;
}

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

constexpr int pagewidth = 528;  // client width of a tab sheet
// shrink stops here even when the text still does not fit.
constexpr double smallestpoints = 6.0;

// Sign and zero are judged on the rounded text: -0.04 with one decimal gives "0.0", hence "0 dB",
// not "-0 dB"; -3 with none gives "-3 dB".
QString decibels(double db, int decimals) {
    QString t = QString::number(std::abs(db), 'f', decimals);
    if (t.toDouble() == 0.0) return "0 dB";
    return (db < 0 ? "-" : "+") + t + " dB";
}

// Makes w's font smaller, half a point at a time, until fits() holds.
template <class F>
void shrink(QWidget* w, F fits) {
    // A font given in pixels reports a point size of -1, so such a widget (Label35) keeps its
    // size. The new font is set on w each step, so fits, which reads w's metrics, sees it; a
    // widget that already fits keeps its font.
    QFont f = w->font();
    while (!fits() && f.pointSizeF() > smallestpoints) {
        f.setPointSizeF(f.pointSizeF() - 0.5);
        w->setFont(f);
    }
}

int parentwidth(QWidget* w) {
    // The entry whose component name is the name of w's parent gives the width; id 0 is skipped,
    // and a parent without an entry or with width 0 counts as a whole tab page.
    const tplace* p = nullptr;
    for (const tplace& q : places)
        if (q.id != 0 && w->parentWidget() != nullptr &&
            w->parentWidget()->objectName() == componentinfo(q.id).name)
            p = &q;
    return p != nullptr && p->w > 0 ? p->w : pagewidth;
}

// The room a text widget of its own width has: up to the next sibling to its right on the
// same rows, or the parent's edge.
int room(QWidget* w, const QRect& r) {
    // From the parent's width less 2, the limit moves to 2 pixels short of any sibling that starts
    // right of r's left edge and overlaps its rows: Label36 at x 8 in GroupBox1 (241 wide) is
    // limited by Label37 at x 96 to 96 - 2 - 8 = 86 pixels.
    int right = parentwidth(w) - 2;
    for (QObject* o : w->parentWidget()->children()) {
        auto* s = qobject_cast<QWidget*>(o);
        if (s == nullptr || s == w || s->isWindow()) continue;
        QRect g = s->geometry();
        if (g.x() > r.x() && g.top() < r.bottom() && g.bottom() > r.top())
            right = std::min(right, g.x() - 2);
    }
    return right - r.x();
}

}  // namespace

// Turns a bar's position into its tooltip text, reading other settings where the meaning depends
// on them; ids not listed show the bare position.
QString trackbartip(const tsettings& s, int id) {
    const int p = s.pos(id);
    const QString hz = QString::number(p) + " Hz";
    // Order labels come from the dialog, so that they speak its language.
    auto order = [&](int label, int order) {
        return qs(s.caption(label)) + " " + QString::number(order);
    };
    // IIR band: a bandwidth of r times the centre frequency.
    auto iirwidth = [&](int centre) {
        // Position 50 with a centre of 1000 Hz reads "0.50 (500 Hz)".
        return QString::number(p / 100.0, 'f', 2) + " (" +
               QString::number(std::lround(p / 100.0 * s.pos(centre))) + " Hz)";
    };
    // FIR band: the band's edges, from a relative or an absolute half-width.
    auto firwidth = [&](int centre, int absolute) {
        // Checked absolute box: 10 Hz per step; otherwise p percent of the centre, in integer
        // arithmetic. Centre 1000 and position 20 give a half-width of 200 either way: "±200 Hz
        // (800–1200 Hz)" or "0.20 (800–1200 Hz)".
        const int c = s.pos(centre);
        const int half = s.checked(absolute) ? 10 * p : c * p / 100;
        const QString band =
            QString::number(c - half) + QString::fromUtf8("–") + QString::number(c + half) + " Hz";
        if (s.checked(absolute))
            return QString::fromUtf8("±") + QString::number(half) + " Hz (" + band + ")";
        return QString::number(p / 100.0, 'f', 2) + " (" + band + ")";
    };
    switch (id) {
        case hpfreq:
        case tpfreq:
        case bf1freq:
        case bf2freq:
        case TrackBar2:
        case TrackBar4:
        case TrackBar5:
        case TrackBar8:
        case TrackBar6:
            return hz;
        case bf1breit:
            return iirwidth(bf1freq);
        case bf2breit:
            return iirwidth(bf2freq);
        case TrackBar3:
            return firwidth(TrackBar4, CheckBox18);
        case TrackBar1:
            return firwidth(TrackBar2, CheckBox19);
        case hpord:
            return order(Label10, 2 * p);  // a section of second order per step
        case tpord:
            return order(Label11, 2 * p);
        case TrackBar7:
            return order(Label72, 1 << p);  // 2^p + 1 taps
        // Position 40 reads 0 dB, position 10 reads -30 dB.
        case rauschpegel:
        case squelchpegel:
            return decibels(p - 40, 0);  // threshold re full scale
        case TrackBar9:
        case TrackBar10:
            return decibels(p, 0);  // how far a click stands out
        case TrackBardigaus:
            // Each step halves the level from position 1: position 1 reads 0 dB, 2 reads -6 dB, 3
            // reads -12 dB, 0 reads +6 dB.
            return decibels(20.0 * std::log10(std::exp2(1.0 - p)), 0);
        case TrackBar11:
            // From position 10 up the level counts as silence; below it each step is a factor
            // e^-1/2, about 4.3 dB, so 1 reads -4.3 dB and 2 reads -8.7 dB.
            if (p >= 10) return QString::fromUtf8("-∞ dB");
            return decibels(20.0 * std::log10(std::exp(-p / 2.0)), 1);
        case TrackBar12:
        case TrackBar13:
        case TrackBarwaveaus:
        case trackbareingang:
            // Position 0 reads 100 %, position 10 reads 0 %.
            return QString::number(10 * (10 - p)) + " %";  // of the mixer control's range
        default:
            return QString::number(p);
    }
}

Toptions::Toptions(klangcore& k, TForm1& mainwindow, QWidget* parent)
    : QDialog(parent), k_(k), main_(mainwindow) {
    setObjectName("options");
    setWindowTitle(qs(k_.settings.title()));
    QFont f = QApplication::font();
    // The dialog's font; fittexts puts each placed widget back to it before making it smaller.
    f.setPointSizeF(8.0);
    setFont(f);
    setFixedSize(536, 362);
    setModal(false);
    // build creates and binds every widget, fittexts sizes the captions, and only then are the
    // observer and the click handlers set; optionsinit runs last, so what it loads into the model
    // reaches the widgets through refresh.
    build();
    fittexts();
    observer_ = k_.settings.addobserver(
        [this](int id, change what) { refresh(id, static_cast<int>(what)); });
    k_.settings.sethandler(chandler::bgfarbeclick, [this](int, int) { bgfarbeClick(); });
    k_.settings.sethandler(chandler::colorchoiceclick, [this](int, int) { colorchoiceClick(); });
    k_.settings.sethandler(chandler::tastbelegclick, [this](int s, int) { tastbelegClick(s); });
    optionsinit();
}

Toptions::~Toptions() {
    // FormDestroy saves at most once; afterwards the observer and the three handlers are removed
    // so the model no longer calls into this dialog.
    FormDestroy();
    k_.settings.removeobserver(observer_);
    for (chandler h :
         {chandler::bgfarbeclick, chandler::colorchoiceclick, chandler::tastbelegclick})
        k_.settings.sethandler(h, nullptr);
}

QWidget* Toptions::parentof(int id) const {
    // Components without a place belong to the tab widget; build makes components in id order, so
    // a parent's entry is filled only when its id is lower than the child's.
    const tplace* p = placeof(id);
    if (p == nullptr) return pages_;
    return static_cast<QWidget*>(components_[static_cast<size_t>(p->parent)]);
}

void Toptions::build() {
    const tsettings& s = k_.settings;
    // Filled with nulls first, so refresh, called through bind while building, finds the ids not
    // yet built empty and skips them.
    components_.assign(ncomponents, nullptr);
    for (int id = 0; id < ncomponents; ++id) {
        const componentdef& d = s.def(id);
        QObject* o = nullptr;
        // The page control is the only component placed on the dialog itself.
        QWidget* parent = id == PageControl1 ? this : parentof(id);
        switch (d.kind) {
            case ckind::pagecontrol:
                pages_ = new QTabWidget(this);
                pages_->setGeometry(0, 0, 536, 362);
                o = pages_;
                break;
            case ckind::tabsheet: {
                // Made without a parent; addTab makes the tab widget its parent.
                auto* w = new QWidget;
                pages_->addTab(w, qs(s.caption(id)));
                o = w;
                break;
            }
            case ckind::bevel: {
                auto* w = new QFrame(parent);
                const tplace* p = placeof(id);
                // A bevel taller than wide is a vertical line, any other a horizontal one; without
                // a place it is horizontal.
                w->setFrameShape(p != nullptr && p->w < p->h ? QFrame::VLine : QFrame::HLine);
                w->setFrameShadow(QFrame::Sunken);
                o = w;
                break;
            }
            case ckind::label:
            case ckind::statictext: {
                QLabel* w = nullptr;
                // These three labels are the scales under hpord, tpord and TrackBar7, with their
                // numbers centred under the bar's positions.
                if (id == Label18 || id == Label19 || id == Label69) {
                    const int bar = id == Label18 ? hpord : id == Label19 ? tpord : TrackBar7;
                    w = new tscalelabel(qs(s.caption(id)), parent, componentinfo(bar).name);
                } else {
                    w = new QLabel(qs(s.caption(id)), parent);
                }
                // Label35 keeps a heavy 15 pixel font; fittexts sets it again after putting fonts
                // back.
                if (id == Label35) {
                    QFont big("Arial Black");
                    big.setPixelSize(15);
                    big.setWeight(QFont::Black);
                    w->setFont(big);
                }
                o = w;
                break;
            }
            case ckind::checkbox: {
                auto* w = new QCheckBox(qs(s.caption(id)), parent);
                // Toggles made by refresh or bind come while updating_ is raised, so only the
                // user's toggles reach the model; the other kinds follow the same rule.
                connect(w, &QCheckBox::toggled, this, [this, id](bool on) {
                    if (updating_ == 0) k_.settings.set(id, on ? 1 : 0, origin::user);
                });
                o = w;
                break;
            }
            case ckind::trackbar: {
                auto* w = new QSlider(d.vertical ? Qt::Vertical : Qt::Horizontal, parent);
                if (d.vertical) {
                    // Minimum at the top, and the arrow keys move the thumb the way they point.
                    w->setInvertedAppearance(true);
                    w->setInvertedControls(true);
                }
                if (d.tickfreq > 0) {
                    w->setTickInterval(d.tickfreq);
                    w->setTickPosition(d.vertical ? QSlider::TicksRight : QSlider::TicksBelow);
                }
                // The order bars step two positions for an arrow key and one for a page step;
                // other bars page by their tick interval, at least 1.
                if (id == hpord || id == tpord) {
                    w->setSingleStep(2);
                    w->setPageStep(1);
                } else {
                    w->setPageStep(std::max(1, d.tickfreq));
                }
                connect(w, &QSlider::valueChanged, this, [this, id](int v) {
                    if (updating_ == 0) k_.settings.set(id, v, origin::user);
                });
                // While the thumb is dragged, its value follows it.
                connect(w, &QSlider::valueChanged, this, [w] {
                    if (!w->isSliderDown()) return;
                    QStyleOptionSlider o;
                    o.initFrom(w);
                    o.orientation = w->orientation();
                    o.minimum = w->minimum();
                    o.maximum = w->maximum();
                    o.sliderPosition = w->sliderPosition();
                    // The same rule QSlider draws by: a vertical slider counts as upside down
                    // unless its appearance is inverted, so the rectangle found is where the thumb
                    // is shown; the tip goes to its top-right corner.
                    o.upsideDown = w->invertedAppearance() != (w->orientation() == Qt::Vertical);
                    const QRect handle = w->style()->subControlRect(QStyle::CC_Slider, &o,
                                                                    QStyle::SC_SliderHandle, w);
                    QToolTip::showText(w->mapToGlobal(handle.topRight()), w->toolTip(), w);
                });
                o = w;
                break;
            }
            case ckind::radiogroup: {
                auto* w = new tradiogroup(parent);
                w->setTitle(qs(s.caption(id)));
                // Five rows of the hum filter's items do not fit its box; two columns leave
                // the right part to the frequency bar that "fixed frequency" uses.
                if (id == RadioGroup1) w->setcolumns(2, humitemspan);
                w->onclick = [this, id](int i) {
                    if (updating_ == 0) k_.settings.set(id, i, origin::user);
                };
                o = w;
                break;
            }
            case ckind::combobox: {
                auto* w = new QComboBox(parent);
                // Only the two device boxes take typed names; fillitems keeps their typed text
                // when their list is refilled.
                w->setEditable(id == ComboBox1 || id == ComboBox2);
                // One visible row per memory.
                if (id == Combotaste) w->setMaxVisibleItems(6);
                // activated comes only from the user, and also when the chosen item is chosen
                // again.
                connect(w, &QComboBox::activated, this, [this, id](int i) {
                    if (updating_ != 0) return;
                    // Choosing the memory that is already chosen brings back its stored
                    // name, too; the model only reports changes.
                    if (id == Combotaste && k_.settings.value(id) == i)
                        tastbelegClick(Combotaste);
                    else
                        k_.settings.set(id, i, origin::user);
                });
                o = w;
                break;
            }
            case ckind::button: {
                auto* w = new QPushButton(qs(s.caption(id)), parent);
                // Enter does not press whichever button has the focus.
                w->setAutoDefault(false);
                // The button holds no state; its click goes to the model with the component's id.
                connect(w, &QPushButton::clicked, this, [this, id] { k_.settings.click(id); });
                o = w;
                break;
            }
            case ckind::groupbox: {
                auto* w = new QGroupBox(qs(s.caption(id)), parent);
                o = w;
                break;
            }
            case ckind::edit: {
                auto* w = new QLineEdit(parent);
                // textEdited comes only from typing, never from setText in refresh.
                connect(w, &QLineEdit::textEdited, this, [this, id](const QString& t) {
                    if (updating_ == 0) k_.settings.settext(id, t.toStdString());
                });
                o = w;
                break;
            }
            case ckind::updown: {
                auto* w = new tupdown(parent);
                // The arrow's direction goes to the model with the click.
                w->onclick = [this, id](int dir) { k_.settings.click(id, dir); };
                o = w;
                break;
            }
            case ckind::colordialog: {
                // Made once; colorchoiceClick reopens it on the colour chosen last.
                colordialog_ = new QColorDialog(QColor(128, 128, 0), this);
                o = colordialog_;
                break;
            }
        }
        // The object name is what tscalelabel and parentwidth look components up by.
        o->setObjectName(d.name);
        o->setProperty("tag", d.tag);
        components_[static_cast<size_t>(id)] = o;
        // Tab sheets, the page control and the colour dialog are laid out by Qt; other widgets get
        // their place, a width or height of 0 taken from the size hint.
        if (auto* w = qobject_cast<QWidget*>(o); w != nullptr && d.kind != ckind::tabsheet &&
                                                 d.kind != ckind::pagecontrol &&
                                                 d.kind != ckind::colordialog) {
            const tplace* p = placeof(id);
            QSize hint = w->sizeHint();
            if (p != nullptr)
                w->setGeometry(p->x, p->y, p->w > 0 ? p->w : hint.width(),
                               p->h > 0 ? p->h : hint.height());
            // At most 17 pixels high, so stacked boxes such as those at y 126, 143 and 160 do not
            // overlap.
            if (d.kind == ckind::checkbox) w->setFixedHeight(std::min(hint.height(), 17));
        }
        // The new widget takes the model's items, range, value and enabled state at once.
        bind(id);
    }
}

// Fits every caption into its room with the platform font, smaller where it must be.
void Toptions::fittexts() {
    // Only placed widgets are fitted. Labels and check boxes of natural width shrink until their
    // hint fits the room up to the next sibling; radio groups until fits() holds; buttons until
    // the caption leaves 3 pixels each side; group boxes until the title fits 12 pixels inside.
    for (int id = 0; id < ncomponents; ++id) {
        auto* w = qobject_cast<QWidget*>(components_[static_cast<size_t>(id)]);
        const tplace* p = placeof(id);
        if (w == nullptr || p == nullptr) continue;
        w->setFont(font());  // back to the dialog's font, then down as far as needed
        if (id == Label35) {
            QFont big("Arial Black");
            big.setPixelSize(15);
            big.setWeight(QFont::Black);
            w->setFont(big);
        }
        if (p->w == 0 &&
            (qobject_cast<QLabel*>(w) != nullptr || qobject_cast<QCheckBox*>(w) != nullptr)) {
            QRect r(p->x, p->y, w->sizeHint().width(), w->sizeHint().height());
            int avail = room(w, r);
            shrink(w, [&] { return w->sizeHint().width() <= avail; });
            // The smaller of the hint and the room, so a text still too wide at the smallest size
            // is cut to the room; the height stays as build set it.
            w->resize(std::min(w->sizeHint().width(), avail), w->height());
        } else if (auto* r = dynamic_cast<tradiogroup*>(w)) {
            shrink(w, [&] { return r->fits(); });
            // Lays the items out for the final font.
            r->arrange();
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            shrink(w, [&] {
                return QFontMetrics(b->font()).horizontalAdvance(b->text()) <= b->width() - 6;
            });
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            shrink(w, [&] {
                return QFontMetrics(g->font()).horizontalAdvance(g->title()) <= g->width() - 12;
            });
        }
    }
}

void Toptions::updatetips() {
    // Every bar's tip is rebuilt, not only the changed one's, because a bar's text can read
    // another bar or box, as the band widths read their centre bar.
    for (int id = 0; id < ncomponents; ++id)
        if (auto* b = qobject_cast<QSlider*>(components_[static_cast<size_t>(id)]))
            b->setToolTip(trackbartip(k_.settings, id));
}

// Texts changed: fitted once, when the present batch of changes is done.
void Toptions::refit() {
    // A run of caption changes, such as a language file being read, sets the flag once and queues
    // one fittexts, which runs when control is back in the event loop and all new texts are in
    // place.
    if (refitpending_) return;
    refitpending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            refitpending_ = false;
            fittexts();
        },
        Qt::QueuedConnection);
}

void Toptions::bind(int id) {
    // Items before value, so a combo box or radio group has its entries before one is chosen;
    // range before value, so a slider is not held to an old range.
    ++updating_;
    for (int what : {static_cast<int>(change::items), static_cast<int>(change::range),
                     static_cast<int>(change::value), static_cast<int>(change::enabled)})
        refresh(id, what);
    --updating_;
}

void Toptions::fillitems(int id) {
    // Radio groups are rebuilt and combo boxes cleared and refilled, which drops their choice
    // until the value is set again; an editable box keeps its typed text.
    const auto& items = k_.settings.items(id);
    QObject* o = components_[static_cast<size_t>(id)];
    if (auto* r = dynamic_cast<tradiogroup*>(o)) {
        r->setitems(items);
    } else if (auto* c = qobject_cast<QComboBox*>(o)) {
        QString edittext = c->isEditable() ? c->currentText() : QString();
        c->clear();
        for (const std::string& it : items) c->addItem(qs(it));
        if (c->isEditable()) c->setEditText(edittext);
    }
}

void Toptions::refresh(int id, int what) {
    // The dialog title has its own id and no widget.
    if (id == dialogtitle_id) {
        setWindowTitle(qs(k_.settings.title()));
        return;
    }
    // Ids outside the table, or not yet built during build, are ignored.
    if (id < 0 || id >= ncomponents || components_.size() <= static_cast<size_t>(id)) return;
    QObject* o = components_[static_cast<size_t>(id)];
    if (o == nullptr) return;
    const tsettings& s = k_.settings;
    // A counter, not a flag: bind raises it and then calls refresh, which raises it again and
    // calls itself for the value after new items.
    ++updating_;
    switch (static_cast<change>(what)) {
        case change::value: {
            int v = s.value(id);
            if (auto* c = qobject_cast<QCheckBox*>(o))
                c->setChecked(v != 0);
            else if (auto* b = qobject_cast<QSlider*>(o))
                b->setValue(v);
            else if (auto* r = dynamic_cast<tradiogroup*>(o))
                r->setindex(v);
            else if (auto* c2 = qobject_cast<QComboBox*>(o))
                c2->setCurrentIndex(v);
            break;
        }
        case change::items:
            fillitems(id);
            if (s.kind(id) == ckind::radiogroup) refit();
            // New items reset a combo box or radio group, so the stored value is set again at
            // once.
            refresh(id, static_cast<int>(change::value));
            break;
        case change::range:
            // setRange can move the value into the new range; the valueChanged that causes does
            // not reach the model while updating_ is raised.
            if (auto* b = qobject_cast<QSlider*>(o)) b->setRange(s.minimum(id), s.maximum(id));
            break;
        case change::enabled:
            if (auto* w = qobject_cast<QWidget*>(o)) w->setEnabled(s.enabled(id));
            break;
        case change::caption: {
            // The refit is queued, so it runs after the new text below is in place.
            refit();
            QString t = qs(s.caption(id));
            if (s.kind(id) == ckind::tabsheet) {
                pages_->setTabText(pages_->indexOf(static_cast<QWidget*>(o)), t);
            } else if (auto* g = qobject_cast<QGroupBox*>(o)) {
                g->setTitle(t);
            } else if (auto* l = qobject_cast<QLabel*>(o)) {
                l->setText(t);
                // A label with a fixed width keeps it; one of natural width, or without a place,
                // is sized to its new text.
                if (placeof(id) == nullptr || placeof(id)->w == 0) l->adjustSize();
            } else if (auto* b = qobject_cast<QAbstractButton*>(o)) {
                b->setText(t);
                if (qobject_cast<QCheckBox*>(o) != nullptr) b->adjustSize();
            }
            break;
        }
        case change::text:
            if (auto* e = qobject_cast<QLineEdit*>(o)) {
                // Compared first, so echoing the same text back does not reset the cursor of a box
                // the user types in.
                if (e->text() != qs(s.text(id))) e->setText(qs(s.text(id)));
            } else if (auto* c = qobject_cast<QComboBox*>(o); c != nullptr && c->isEditable()) {
                c->setEditText(qs(s.text(id)));
            }
            break;
        case change::title:
            break;
    }
    // A value, a range or a caption can change what another bar's value means.
    if (components_.back() != nullptr) updatetips();
    --updating_;
}

void Toptions::devicelists(int inputindex, int outputindex) {
    tsettings& s = k_.settings;
    const tengine& e = k_.engine;
    std::vector<std::string> in, out;
    // The name table lists capture devices first, then playback devices: with 2 inputs and 3
    // outputs, entries 0..1 fill ComboBox1 and 2..4 fill ComboBox2.
    for (int n = 0; n < e.inputdevicecount; ++n) in.push_back(e.nametable[static_cast<size_t>(n)]);
    for (int n = 0; n < e.outputdevicecount; ++n)
        out.push_back(e.nametable[static_cast<size_t>(e.inputdevicecount + n)]);
    // Set through the model, so the two combo boxes follow by refresh.
    s.setitems(ComboBox1, in);
    s.set(ComboBox1, inputindex);
    s.setitems(ComboBox2, out);
    s.set(ComboBox2, outputindex);
}

void Toptions::optionsinit() {
    // The model stays not ready from step 6 to 12 while the config and memory 0 are loaded, so
    // handlers that check ready(), such as bgfarbeClick, do nothing until everything is in; the
    // LCD colour is then applied once at step 15.
    tsettings& s = k_.settings;
    tviewstate& v = k_.view;
    k_.mixer.mixviewsinit();  // 1
    {                         // 2
        std::string why;
        if (!languageload(s, ".", &why) && !why.empty())
            std::fprintf(stderr, "klangsieb: %s\n", why.c_str());
        // The click remover's "on" box has no place in a language file (its Tag keeps it
        // out); it reads as the same box of the tone filter above it does.
        s.setcaption(CheckBox7, s.caption(CheckBox16));
        // The captions changed with the language, so they are fitted again.
        fittexts();
    }
    v.usercolour.store(0x00808080);                    // 3
    k_.engine.wavedevices();                           // 4
    devicelists(0, 0);                                 // 5
    s.setready(false);                                 // 6
    // A missing file is normal at a first start and passes silently; any other failure is said on
    // standard error.
    if (configstatus st = configload(k_, tag_config);  // 7
        st != configstatus::ok && st != configstatus::missing)
        std::fprintf(stderr, "klangsieb: config.dat ignored: %s\n", describe(st));
    // Memory 0 is what FormDestroy stored at the last exit; the current preset then counts from 1,
    // as the memory buttons do.
    presetrecall(k_, 0);                                        // 8
    if (v.currentpreset.load() == 0) v.currentpreset.store(1);  // 9
    // 10: keep at least 50 pixels of the main window on the screen.
    if (QScreen* scr = QGuiApplication::primaryScreen()) {
        // On a 1920 x 1080 screen a stored left of 1900 becomes 1870 and a top of -20 becomes 0.
        QRect g = scr->geometry();
        int left = v.windowleft, top = v.windowtop;
        if (left > g.width() - 50) left = g.width() - 50;
        if (left < 0) left = 0;
        if (top > g.height() - 50) top = g.height() - 50;
        if (top < 0) top = 0;
        v.windowleft = left;
        v.windowtop = top;
        main_.move(left, top);
    }
    // Entries read "n:name" for memories 1..6; the edit box starts with memory 1's name, matching
    // index 0.
    std::vector<std::string> entries;  // 11
    for (int n = 1; n <= 6; ++n) entries.push_back(std::to_string(n) + ":" + k_.presets.name(n));
    s.setitems(Combotaste, entries);
    s.set(Combotaste, 0);
    s.settext(Edittaste, k_.presets.name(1));
    // A stored tab outside 0..3 is held to the four tabs.
    pages_->setCurrentIndex(std::clamp(v.opentab, 0, 3));
    s.setready(true);               // 12
    main_.grafik().grafikinit();    // 13
    main_.displaydata().fftinit();  // 14
    bgfarbeClick();                 // 15
    k_.filtmodusupdate(-1);         // 16
    v.displayenabled.store(true);   // 17
    main_.oberflupdate();           // 18
}

bool Toptions::FormDestroy() {
    // Runs once; later calls return the first result.
    if (destroyed_) return saved_;
    destroyed_ = true;
    // The window place, the open tab and memory 0 are stored before configsave writes the file, so
    // the next start finds them at steps 8 and 10.
    k_.view.windowleft = main_.x();
    k_.view.windowtop = main_.y();
    k_.view.opentab = pages_->currentIndex();
    presetstore(k_, 0);
    std::string why;
    saved_ = configsave(k_, configfilename, &why);
    if (!saved_) std::fprintf(stderr, "klangsieb: %s\n", why.c_str());
    return saved_;
}

void Toptions::bgfarbeClick() {
    // Ignored until the model is ready. The colour comes from the chosen item, the light box and
    // the user colour; for an item that is not an LCD colour the current colour stays. Then the
    // LCD is cleared and redrawn.
    if (!k_.settings.ready()) return;
    tgrafik& g = main_.grafik();
    g.lcdcolour = lcdcolourfor(k_.settings.itemindex(bgfarbe), k_.settings.checked(lighton),
                               k_.view.usercolour.load(), g.lcdcolour);
    g.lcdclear();
    main_.oberflupdate();
    g.drawstatusicons();
}

void Toptions::colorchoiceClick() {
    if (!k_.settings.ready()) return;
    QColor held = colordialog_->currentColor();
    QColor chosen = held;
    // testchoice_ skips the modal dialog and takes testcolour_ when it is valid; a cancelled
    // dialog keeps the held colour, which is still stored and applied.
    if (testchoice_) {
        if (testcolour_.isValid()) chosen = testcolour_;
    } else if (colordialog_->exec() == QDialog::Accepted) {
        chosen = colordialog_->selectedColor();
    }
    colordialog_->setCurrentColor(chosen);
    k_.view.usercolour.store(colourvalue(chosen.rgb()));
    bgfarbeClick();
}

void Toptions::tastbelegClick(int sender) {
    tsettings& s = k_.settings;
    // Indices 0..5 are memories 1..6; anything else, such as -1 for no choice, does nothing.
    int k = s.itemindex(Combotaste);
    if (k < 0 || k > 5) return;
    // Choosing a memory in the combo box only brings its name into the edit box; any other sender
    // stores the present settings into that memory.
    if (sender == Combotaste) {
        s.settext(Edittaste, k_.presets.name(k + 1));
        return;
    }
    // The memory takes the first 16 characters of the edit box as its name.
    presetstore(k_, k + 1);
    const std::string name = k_.presets.name(k + 1);
    // The memory's entry, the choice in the combo box and the LCD's preset line all show the name
    // as stored.
    s.setitem(Combotaste, k, std::to_string(k + 1) + ":" + name);
    s.set(Combotaste, k);
    main_.grafik().drawpresetname(k + 1, name);
}

}  // namespace ks

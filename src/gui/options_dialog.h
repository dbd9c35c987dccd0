// The options dialog "Filtereinstellungen": one widget per component of the settings model,
// created in the model's creation order, each named after its component and kept in step
// with it both ways. The dialog is created hidden at start and lives until the program ends.
//
// Threading: main thread only.
#pragma once

#include <QDialog>
#include <QMargins>
#include <QRect>
#include <QRgb>
#include <QString>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QColorDialog;
class QLabel;
class QScrollArea;
class QSlider;
class QTabWidget;
class QWidget;

namespace ks {

class ProgramCore;
class MainWindow;

class SettingsModel;

// What a track bar's position means, in the listener's units ("700 Hz", "Order 4",
// "0.11 (220 Hz)", "-24 dB", "70 %"): the text of its tooltip.
QString trackbar_tip(const SettingsModel& s, int id);

// Where the dialog opens beside the panel (frame geometries, logical pixels): below it where
// it fits, else above it, else as low as it fits; never beyond the available area and no
// larger than it, where its pages then scroll. Returns the frame's top left (for move) and the
// size of the dialog's inside.
QRect dialog_place(const QRect& available, const QRect& panel, QSize pages, const QMargins& frame);

class OptionsDialog : public QDialog {
    Q_OBJECT
  public:
    OptionsDialog(ProgramCore& k, MainWindow& main_window, QWidget* parent = nullptr);
    ~OptionsDialog() override;

    // The pages' size: the whole dialog where the screen has room for it.
    static constexpr QSize pages_size{536, 362};

    void options_init();
    // Shows the dialog beside the panel (its frame geometry) within the available area of
    // the screen (see dialog_place).
    void open_beside(const QRect& panel, const QRect& available);
    // Stores preset 0 and writes "config.dat"; false when the file could not be written.
    bool shut_down();
    void lcd_colour_clicked();
    void choose_colour_clicked();
    void key_assignment_clicked(int sender);

    // The component widgets (and colour_dialog) in creation order.
    QObject* component(int id) const { return components_[static_cast<size_t>(id)]; }
    QTabWidget* pages() const { return pages_; }
    QScrollArea* scroll_area() const { return scroll_; }
    QColorDialog* colordialog() const { return color_dialog_; }

    // For tests: the colour dialog is not shown; the next choose_colour_clicked behaves as if the
    // user had picked this colour (or cancelled, when it is invalid).
    void set_colour_choice(bool use, QColor c) { test_choice_ = use, test_colour_ = c; }

  private:
    void build();
    // The spectral noise reduction's row in the noise reduction's group, and its upkeep.
    void build_spectral_row();
    void refresh_spectral();
    // The automatic notch's rows in the tone filter's group and the mains hum remover's group
    // beside the hum filter, and their upkeep.
    void build_hum_and_notch_rows();
    void refresh_hum_and_notch();
    void build_low_delay_box();
    void refresh_low_delay();
    void fit_texts();
    void refit();
    void bind(int id);
    void refresh(int id, int what);
    void fill_items(int id);
    void update_tips();
    QWidget* parent_of(int id) const;

    ProgramCore& k_;
    MainWindow& main_;
    QTabWidget* pages_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    bool shown_before_ = false;
    QColorDialog* color_dialog_ = nullptr;
    std::vector<QObject*> components_;
    QCheckBox* spectral_box_ = nullptr;
    QSlider* spectral_bar_ = nullptr;
    QLabel* spectral_text_ = nullptr;
    // A bar of the extended settings: its caption, the bar in steps of `step` and its value.
    struct ExtendedBar {
        int id, step;
        QLabel* title;
        QSlider* bar;
        QLabel* text;
    };
    std::vector<ExtendedBar> extended_bars_;
    QCheckBox* notch_box_ = nullptr;
    QGroupBox* mains_group_ = nullptr;
    QComboBox* mains_choice_ = nullptr;
    QCheckBox* low_delay_box_ = nullptr;
    int observer_ = 0;
    int updating_ = 0;  // widget changes made from the model, not by the user
    bool refit_pending_ = false;
    bool destroyed_ = false;
    bool saved_ = false;
    bool test_choice_ = false;
    QColor test_colour_;
};

}  // namespace ks

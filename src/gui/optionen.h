// The options dialog "Filtereinstellungen": one widget per component of the settings model,
// created in the model's creation order, each named after its component and kept in step
// with it both ways. The dialog is created hidden at start and lives until the program ends.
//
// Threading: main thread only.
#pragma once

#include <QDialog>
#include <QRgb>
#include <QString>
#include <vector>

class QColorDialog;
class QTabWidget;
class QWidget;

namespace ks {

class klangcore;
class TForm1;

class tsettings;

// What a track bar's position means, in the listener's units ("700 Hz", "Order 4",
// "0.11 (220 Hz)", "-24 dB", "70 %"): the text of its tooltip.
QString trackbartip(const tsettings& s, int id);

class Toptions : public QDialog {
    Q_OBJECT
  public:
    Toptions(klangcore& k, TForm1& mainwindow, QWidget* parent = nullptr);
    ~Toptions() override;

    void optionsinit();
    // Stores preset 0 and writes "config.dat"; false when the file could not be written.
    bool FormDestroy();
    void devicelists(int inputindex, int outputindex);
    void bgfarbeClick();
    void colorchoiceClick();
    void tastbelegClick(int sender);

    // The component widgets (and ColorDialog1) in creation order.
    QObject* component(int id) const { return components_[static_cast<size_t>(id)]; }
    QTabWidget* pages() const { return pages_; }
    QColorDialog* colordialog() const { return colordialog_; }

    // For tests: the colour dialog is not shown; the next colorchoiceClick behaves as if the
    // user had picked this colour (or cancelled, when it is invalid).
    void setcolourchoice(bool use, QColor c) { testchoice_ = use, testcolour_ = c; }

  private:
    void build();
    void fittexts();
    void refit();
    void bind(int id);
    void refresh(int id, int what);
    void fillitems(int id);
    void updatetips();
    QWidget* parentof(int id) const;

    klangcore& k_;
    TForm1& main_;
    QTabWidget* pages_ = nullptr;
    QColorDialog* colordialog_ = nullptr;
    std::vector<QObject*> components_;
    int observer_ = 0;
    int updating_ = 0;  // widget changes made from the model, not by the user
    bool refitpending_ = false;
    bool destroyed_ = false;
    bool saved_ = false;
    bool testchoice_ = false;
    QColor testcolour_;
};

}  // namespace ks

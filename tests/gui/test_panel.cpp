// The panel and the dialog as a listener meets them: presses on the skin, what the LCD shows
// (read from the window's pixels), the start without a configuration, the shutdown.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>

#include "controller/program_core.h"
#include "gui/language_choice.h"
#include "gui/main_window.h"
#include "gui/options_dialog.h"
#include "settings/config_file.h"
#include "settings/language_file.h"
#include "support/core_inside.h"
#include "support/simulated_device.h"

using namespace ks;

namespace {

// A started program in a fresh working directory: core, main window, options dialog, after
// the start-up tick.
struct Program {
    // own_language: the content of a language file "mine.lng" in the working folder.
    explicit Program(bool start = true, const QByteArray& own_language = {}) {
        // Every test gets its own empty working folder, so the configuration files and any
        // "mine.lng" are read and written there and nothing of the user's or of another test is
        // seen. The members are built before this body runs, in the order they are declared (dir,
        // device, core), so the core already exists when the folder changes.
        QDir::setCurrent(dir.path());
        // A language file of the test's own is written before the window and dialog are built, so
        // the start of the program can find it; an empty array writes no file at all.
        if (!own_language.isEmpty()) {
            QFile f("mine.lng");
            f.open(QIODevice::WriteOnly);
            f.write(own_language);
        }
        // The simulated device is handed to the core before any window exists, so each listing and
        // opening of devices goes to it. It is declared before the core, so it is destroyed after
        // the core.
        core->use_sound_device(&device);
        form = std::make_unique<MainWindow>(*core);
        options = std::make_unique<OptionsDialog>(*core, *form);
        form->set_options(options.get());
        // The window is shown before the start-up tick, the same order as a program start; `start
        // == false` leaves out the tick.
        form->show();
        if (start) form->on_status_tick();
    }
    ~Program() {
        // Audio stops before the windows go, so no block runs through the chain while the dialog
        // and the window are destroyed.
        core->stop_audio();
        // The dialog goes first, because it was built on a reference to the window. Destroying it
        // is what writes "config.dat" and "klangsieb.conf" (the tests read them right after a
        // reset), so this has to happen while the working folder is still the temporary one.
        options.reset();
        form.reset();
        // The working folder is left before the members are destroyed, so the temporary folder is
        // no longer the current directory when `dir` removes it.
        QDir::setCurrent(QDir::tempPath());
    }
    const StreamEngine& engine() const { return core->engine(); }
    // The device check the retrier makes, at a time of the test's choosing.
    bool check_devices(StreamEngine::clock::time_point now) {
        // The test passes the clock time itself: `now() + 2 s` makes the check act as if the retry
        // interval had already passed, with no waiting.
        return CoreInside::check_devices(*core, now);
    }
    // A block through the running devices, which takes a pending key click along.
    void clear_click() {
        // The device first plays all it holds, so the queue is empty and the block delivered next
        // carries the pending click out with it; afterwards no click is pending and the next test
        // step starts from a known state.
        device.play(device.playback_queued());
        QVERIFY(device.deliver(int16_t{0}));
        QVERIFY(!engine().click_pending.load());
    }
    // The window's picture is read straight from the renderer's image rather than from a screen
    // grab, so the checks also work on the offscreen platform.
    QImage& window() { return form->lcd().window; }
    QRgb pixel(int x, int y) { return window().pixel(x, y); }
    // Dark pixels (ink, text) in a rectangle of the window image.
    int ink(const QRect& r) {
        // Both ends of the QRect count (its bottom() and right() are inclusive). A pixel counts as
        // ink when its grey value is below 64, so the LCD background and light colours never
        // count. Example: QRect(44, 89, 120, 1) checks 120 pixels of one row.
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (qGray(window().pixel(x, y)) < 64) ++n;
        return n;
    }
    // A full click at one point, press and then release, as the listener makes it on the skin.
    void press(int x, int y) {
        QTest::mousePress(form.get(), Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
        QTest::mouseRelease(form.get(), Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    }
    // One pixel in from the button's corner, because the edge pixels of a 26×16 button do not fire
    // it (see press_inside_a_button_triggers_it).
    void press_button(int index) { press(button_table[index].x + 1, button_table[index].y + 1); }

    QTemporaryDir dir;
    SimulatedDevice device;
    std::unique_ptr<ProgramCore> core = std::make_unique<ProgramCore>();
    std::unique_ptr<MainWindow> form;
    std::unique_ptr<OptionsDialog> options;
};

// Every caption of the dialog with the width it needs and the font it is drawn in.
struct Caption {
    // The widget that shows the caption, so a test can check its width, its parent and its font.
    QWidget* widget;
    QString text;
    // The width in pixels the text needs: the size hint for labels, check boxes and radio buttons;
    // the text's advance plus a margin for push buttons and group titles.
    int need;
};
// Collects each text-bearing widget of the dialog's own window, so the fitting tests can compare
// each one's need with its width.
std::vector<Caption> captions(OptionsDialog& options) {
    std::vector<Caption> out;
    for (QWidget* w : options.findChildren<QWidget*>()) {
        // Child widgets that live in another top-level window (the colour dialog) are left out;
        // their layout is not the dialog's.
        if (w->window() != &options) continue;  // the colour dialog's own
        QString text;
        int need = 0;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            text = l->text();
            need = l->sizeHint().width();
        } else if (auto* b = qobject_cast<QCheckBox*>(w)) {
            text = b->text();
            need = b->sizeHint().width();
        } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
            text = r->text();
            need = r->sizeHint().width();
        } else if (auto* b2 = qobject_cast<QPushButton*>(w)) {
            text = b2->text();
            // For a push button the text's advance plus 4 pixels is taken as the need, not its
            // size hint.
            need = QFontMetrics(b2->font()).horizontalAdvance(text) + 4;
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            text = g->title();
            // A group box's title needs 12 pixels more than its text, for the frame and the gap
            // before the title.
            need = QFontMetrics(g->font()).horizontalAdvance(text) + 12;
        } else {
            continue;
        }
        // Widgets without text (empty labels, unnamed boxes) are not captions and are not checked.
        if (!text.isEmpty()) out.push_back({w, text, need});
    }
    return out;
}

// Sets or clears the locale variables that decide the language.
void setlocale(const char* lcall, const char* lc_messages, const char* lang) {
    // A null pointer removes the variable entirely. An empty string sets it to empty, which is a
    // different case: the "empty LC_ALL counts as unset" row relies on that difference.
    auto put = [](const char* name, const char* v) {
        if (v != nullptr)
            qputenv(name, v);
        else
            qunsetenv(name);
    };
    // LC_ALL, LC_MESSAGES and LANG are each set or cleared every time, so a value one test left
    // behind can never decide the language of the next.
    put("LC_ALL", lcall);
    put("LC_MESSAGES", lc_messages);
    put("LANG", lang);
}

// The key strip holds one row of 16 pixels per button picture, the raised cell at x 0 and the sunk
// cell at x 26, each 26×16. Example: row 8, pressed, is the rectangle (26, 128, 26, 16).
QImage cell(const LcdRenderer& g, int row, bool pressed) {
    return g.key_strip.copy(pressed ? 26 : 0, 16 * row, 26, 16);
}

}  // namespace

class PanelTest : public QObject {
    Q_OBJECT
  private slots:
    // Unless a test says otherwise, no shipped language file is found: the built-in texts.
    void init() {
        // An empty temporary folder as the only language folder: no shipped file is found, so the
        // built-in German texts are shown unless a test points the folders at the source
        // languages.
        set_language_folders({no_languages.path().toStdString()});
        // All three locale variables are cleared, so each test starts with no desktop language.
        setlocale(nullptr, nullptr, nullptr);
    }

    void language_follows_the_desktop_data() {
        QTest::addColumn<QByteArray>("own");
        QTest::addColumn<QByteArray>("lcall");
        QTest::addColumn<QByteArray>("lc_messages");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("highpass");
        // A minimal language file: the exact header line, then lines separated by CR LF, and a
        // "captions" section where key 1000 is the dialog title and key 5 the high-pass caption
        // (the row expects "Mein Titel" and "Hoch").
        const QByteArray own =
            "Sonavik-Klangsieb language file\r\nversion=0.7a\r\nlanguage=mine\r\n\r\n"
            "captions\r\n\r\n1000=Mein Titel\r\n5=Hoch\r\n";
        // The same kind of file, but its first line differs from the expected header in capital
        // letters only. The row using it expects the English of LANG, so such a file is not taken.
        const QByteArray wrong_header = "sonavik-klangsieb language file\r\ncaptions\r\n1000=X\r\n";
        // A null array: value() below maps it to nullptr, which clears the variable, unlike
        // QByteArray(""), which sets it to empty.
        const QByteArray none;
        // The working folder's file is taken even though LANG asks for German.
        QTest::newRow("working-folder file wins")
            << own << none << none << QByteArray("de_DE.UTF-8") << "Mein Titel"
            << QString::fromUtf8("Hoch");
        QTest::newRow("LANG=de_DE.UTF-8") << none << none << none << QByteArray("de_DE.UTF-8")
                                          << "Filtereinstellungen" << QString::fromUtf8("Hochpaß");
        QTest::newRow("LANG=en_US.UTF-8")
            << none << none << none << QByteArray("en_US.UTF-8") << "Filter settings"
            << "High-pass";
        QTest::newRow("unset") << none << none << none << none << "Filter settings"
                               << "High-pass";
        // "C" and an unknown language such as French both give English, the same as an unset LANG.
        QTest::newRow("LANG=C") << none << none << none << QByteArray("C") << "Filter settings"
                                << "High-pass";
        QTest::newRow("LANG=fr_FR")
            << none << none << none << QByteArray("fr_FR.UTF-8") << "Filter settings"
            << "High-pass";
        // LC_ALL decides before LANG, and LC_MESSAGES decides before LANG, whatever the country
        // part (de_AT, de_CH) is.
        QTest::newRow("LC_ALL before LANG")
            << none << QByteArray("de_AT.UTF-8") << none << QByteArray("en_GB.UTF-8")
            << "Filtereinstellungen" << QString::fromUtf8("Hochpaß");
        QTest::newRow("LC_MESSAGES before LANG") << none << none << QByteArray("en_GB.UTF-8")
                                                 << QByteArray("de_CH.UTF-8") << "Filter settings"
                                                 << "High-pass";
        // LC_ALL set but empty is passed over, so LANG decides and gives German.
        QTest::newRow("empty LC_ALL counts as unset")
            << none << QByteArray("") << none << QByteArray("de_DE") << "Filtereinstellungen"
            << QString::fromUtf8("Hochpaß");
        QTest::newRow("working-folder file with a wrong header")
            << wrong_header << none << none << QByteArray("en_US.UTF-8") << "Filter settings"
            << "High-pass";
    }
    void language_follows_the_desktop() {
        QFETCH(QByteArray, own);
        QFETCH(QByteArray, lcall);
        QFETCH(QByteArray, lc_messages);
        QFETCH(QByteArray, lang);
        QFETCH(QString, title);
        QFETCH(QString, highpass);
        // The shipped language files are needed here, so the folders are pointed at the source
        // tree's languages instead of the empty folder of init().
        set_language_folders({KLANGSIEB_SOURCE_LANGUAGES});
        // isNull() rather than isEmpty(), so a row's "" stays an empty variable and only `none`
        // clears it.
        auto value = [](const QByteArray& v) { return v.isNull() ? nullptr : v.constData(); };
        setlocale(value(lcall), value(lc_messages), value(lang));
        // The own file must exist before the program starts, so Program writes it before building
        // the dialog.
        Program p(true, own);
        QCOMPARE(p.options->windowTitle(), title);
        // "Label1" is the high-pass caption in every row, which shows that the captions, not only
        // the title, follow the language.
        QCOMPARE(p.options->findChild<QLabel*>("Label1")->text(), highpass);
    }

    // German is the built-in texts as they are; English translates every one of them.
    void shipped_language_files_are_complete() {
        SettingsModel builtin;
        // The language template made from the built-in texts: the keys, captions and item lists in
        // the layout of a language file.
        const std::string template_ = language_template(builtin);
        auto read = [](const char* name) {
            QFile f(QString(KLANGSIEB_SOURCE_LANGUAGES) + "/" + name);
            f.open(QIODevice::ReadOnly);
            return f.readAll().toStdString();
        };
        std::string deutsch = read("deutsch.lng");
        QVERIFY(deutsch.find("language=deutsch\r\n") != std::string::npos);
        // "language=deutsch" has 16 characters; replacing it with the template's "language=first"
        // makes the whole German file equal to the template byte for byte, so any caption that
        // differs from the built-in text fails the test.
        deutsch.replace(deutsch.find("language=deutsch"), 16, "language=first");
        QCOMPARE(deutsch, template_);

        SettingsModel english;
        // English is laid over a fresh model and its template is made again, so it can be compared
        // line by line with the built-in one.
        apply_language_file(english, read("english.lng"));
        const std::string translated = language_template(english);
        // The same keys and item counts, line for line; every caption in other words
        // except the few that read the same in both languages.
        auto lines = [](const std::string& t) { return QString::fromStdString(t).split("\r\n"); };
        // Split at CR LF, the line ending the language files use.
        const QStringList de = lines(template_), en = lines(translated);
        // Equal line counts, together with equal keys line by line, mean that English holds each
        // key and each item list with the same number of items.
        QCOMPARE(en.size(), de.size());
        const QStringList same{"50 Hz", "60 Hz"};
        for (int i = 0; i < de.size(); ++i) {
            // Lines without '=' are list items or section lines; only their count is checked by
            // the line totals.
            if (!de[i].contains('=')) continue;  // an item
            const QString k = de[i].section('=', 0, 0);
            QCOMPARE(en[i].section('=', 0, 0), k);
            // Captions with a positive key other than 1000, that are not radio-group lines, must
            // read differently in English; each failing line is printed with the message.
            if (k.toInt() > 0 && k.toInt() != 1000 && !de[i].endsWith("TRadioGroup"))
                QVERIFY2(en[i] != de[i], qPrintable(de[i]));
        }
        // The fourth item of the hum choice, counted from 0 as index 3.
        QCOMPARE(english.items(hum_mode)[3], std::string("Fixed frequency"));
    }

    // Every button of the panel says what it does, in the desktop's language, where the
    // pointer rests on it; a memory's tip names the memory.
    void every_button_has_a_tooltip_data() {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("second_memory");
        QTest::newRow("English")
            << QByteArray("en_US.UTF-8")
            << "View: waveforms, spectra or S/N and levels (press for the next)"
            << "Memory 2: CW 700 Hz (press to recall; the options dialog stores)";
        QTest::newRow("German")
            << QByteArray("de_DE.UTF-8")
            << QString::fromUtf8(
                   "Anzeige: Signalverlauf, Spektrum oder S/N und Pegel (Klick: die nächste)")
            << "Speicher 2: CW 700 Hz (Klick ruft ihn ab; speichern im Optionsfenster)";
    }
    void every_button_has_a_tooltip() {
        QFETCH(QByteArray, lang);
        QFETCH(QString, view);
        QFETCH(QString, second_memory);
        set_language_folders({KLANGSIEB_SOURCE_LANGUAGES});
        setlocale(nullptr, nullptr, lang.constData());
        Program p;
        QStringList tips;
        for (int i = 0; i < static_cast<int>(std::size(button_table)); ++i) {
            // 12 pixels right and 7 down from a button's corner lies well inside its 26×16 cell.
            const QPoint at(button_table[i].x + 12, button_table[i].y + 7);
            // A ToolTip help event sent directly to the window, as Qt sends it when the pointer
            // rests there; QToolTip::text() then holds what the window showed.
            QHelpEvent e(QEvent::ToolTip, at, p.form->mapToGlobal(at));
            QApplication::sendEvent(p.form.get(), &e);
            // The button's index goes into the message, so an empty tip names the button that
            // lacks one.
            QVERIFY2(!p.form->button_tip(i).isEmpty(), qPrintable(QString::number(i)));
            QCOMPARE(QToolTip::text(), p.form->button_tip(i));
            tips << QToolTip::text();
        }
        QCOMPARE(tips[vm1], view);
        QCOMPARE(tips[memory2], second_memory);
        // After the duplicates are removed the count still equals the number of buttons, so no two
        // buttons share a tip.
        tips.removeDuplicates();
        QCOMPARE(tips.size(), static_cast<int>(std::size(button_table)));
        // Beside the buttons, on the LCD: none.
        QHelpEvent e(QEvent::ToolTip, QPoint(100, 100), p.form->mapToGlobal(QPoint(100, 100)));
        QApplication::sendEvent(p.form.get(), &e);
        QVERIFY(!e.isAccepted());
    }

    // The LCD's words are those of the language file: the failed device's lines and the S/N
    // view's level legend.
    void lcd_words_follow_the_language() {
        // One program per language: a device named "Receiver", the S/N view drawn and its legend
        // strip copied, then the device lost with its capture failing; the check two seconds on
        // reports a failure and the window's fault lines are read.
        auto run = [](const char* lang, std::vector<std::string>& lines, QImage& legend) {
            set_language_folders({KLANGSIEB_SOURCE_LANGUAGES});
            setlocale(nullptr, nullptr, lang);
            Program p;
            p.device.capture_names = {"Receiver"};
            p.core->list_devices();
            p.core->set_view_mode(2);
            p.form->update_panel();
            legend = p.window().copy(QRect(40, 128, 300, 14));
            p.device.lose();
            p.device.fail_capture = true;
            // True means the check acted on the lost device, which sets the fault whose lines
            // follow.
            QVERIFY(p.check_devices(StreamEngine::clock::now() + std::chrono::seconds(2)));
            lines = p.form->fault_lines();
        };
        std::vector<std::string> en, de;
        QImage en_legend, de_legend;
        run("en_US.UTF-8", en, en_legend);
        run("de_DE.UTF-8", de, de_legend);
        QCOMPARE(en, (std::vector<std::string>{"No sound", "Input \"Receiver\" failed",
                                               "Trying again every second"}));
        QCOMPARE(de, (std::vector<std::string>{"Kein Ton", "Eingang \"Receiver\" ausgefallen",
                                               "Neuer Versuch jede Sekunde"}));
        // The legend is compared as pixels, since it exists only as drawn text.
        QVERIFY(en_legend != de_legend);
    }

    void first_start_without_configuration() {
        Program p;
        // A start by itself writes no configuration; "config.dat" appears only at the end (see
        // end_stops_display_audio_and_closes_on_the_eighth_tick).
        QVERIFY(!QFile::exists("config.dat"));
        const SettingsModel& s = p.core->settings();
        // The memories hold the named examples of a first start.
        std::vector<std::string> entries{"1:Voice, hiss", "2:CW 700 Hz", "3:Hum 50 Hz",
                                         "4:Hum 60 Hz",   "5:Crackle",   "6:Whistle"};
        // Six memories, each item being its number, a colon and the example's name.
        QCOMPARE(s.items(key_choice), entries);
        auto* combo = p.options->findChild<QComboBox*>("Combotaste");
        QCOMPARE(combo->count(), 6);
        QCOMPARE(combo->itemText(5), QString("6:Whistle"));
        // The name box holds memory 1's name without the "1:" prefix.
        QCOMPARE(p.options->findChild<QLineEdit*>("Edittaste")->text(), QString("Voice, hiss"));
        QCOMPARE(p.options->pages()->currentIndex(), 0);
        // The corner pixel at (33, 16) has the dark green LCD colour, the first row of
        // lcd_colour_follows_the_colour_and_brightness_choice.
        QCOMPARE(QColor(p.pixel(33, 16)), QColor(104, 144, 120));
        QCOMPARE(p.core->view().current_preset.load(), 1);
        // The preset line: "1: " and the first example's name after it.
        QVERIFY(p.ink(QRect(130, 25, 12, 15)) > 5);
        QVERIFY(p.ink(QRect(150, 25, 90, 15)) > 5);
        // No language file was found, so the dialog keeps the built-in German title.
        QVERIFY(p.options->windowTitle() == "Filtereinstellungen");
        QCOMPARE(p.form->windowTitle(), QString("Sonavik-Klangsieb"));
        // The panel is a fixed 540×184 skin with no window frame, which is why it is dragged by
        // its grille.
        QCOMPARE(p.form->size(), QSize(540, 184));
        QVERIFY(p.form->windowFlags() & Qt::FramelessWindowHint);
        // An example's newer stages come with it: memory 3 turns the mains hum remover on.
        QCOMPARE(s.extended.value(mains_hum_mode), 0);
        p.press_button(memory3);
        // Memory 3, "Hum 50 Hz", sets mode 2; in the hum choice's list (off, automatic, 50 Hz, 60
        // Hz) that is the 50 Hz item.
        QCOMPARE(s.extended.value(mains_hum_mode), 2);
    }

    void press_inside_a_button_triggers_it_data() {
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        QTest::addColumn<bool>("fires");
        // A button is 26×16 pixels: offsets 1…24 across and 1…14 down fire it, offsets 0 and 25
        // across, and 0 and 15 down, do not.
        QTest::newRow("x+1,y+1") << 1 << 1 << true;
        QTest::newRow("x+24,y+14") << 24 << 14 << true;
        QTest::newRow("left edge") << 0 << 5 << false;
        QTest::newRow("right edge") << 25 << 5 << false;
        QTest::newRow("top edge") << 5 << 0 << false;
        QTest::newRow("bottom edge") << 5 << 15 << false;
    }
    void press_inside_a_button_triggers_it() {
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(bool, fires);
        Program p;
        const SkinButton& b = button_table[vm2];
        // Any click left from the start is cleared first, so `click_pending` shows only this
        // press.
        p.clear_click();
        // Only the press is sent, so both the effect and the sunk picture can be checked while the
        // button is held.
        QTest::mousePress(p.form.get(), Qt::LeftButton, Qt::NoModifier, QPoint(b.x + dx, b.y + dy));
        // vm2 steps the filter view from 0 to 1; a press on an edge leaves it at 0.
        QCOMPARE(p.core->view().filter_view.load(), fires ? 1 : 0);
        QCOMPARE(p.engine().click_pending.load(), fires);
        // A pressed button shows its sunk cell until the mouse comes up.
        QCOMPARE(p.window().copy(b.x, b.y, 26, 16) == cell(p.form->lcd(), 8, true), fires);
        // The release lands far from the button, on the LCD; the button still comes back up.
        QTest::mouseRelease(p.form.get(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 100));
        if (fires) QCOMPARE(p.window().copy(b.x, b.y, 26, 16), cell(p.form->lcd(), 8, false));
    }

    void memory_buttons_show_their_digits_after_a_paint() {
        Program p;
        for (int i = memory1; i <= memory6; ++i) {
            const SkinButton& b = button_table[i];
            // Each memory button shows its own raised cell, the strip row named in button_table,
            // right after the first paint.
            QCOMPARE(p.window().copy(b.x, b.y, 26, 16), cell(p.form->lcd(), b.row, false));
        }
    }

    void vm1_cycles_through_the_three_views() {
        Program p;
        // Marks of each view: the time view's dotted zero line, the spectrum view's dB column
        // between the panels, the S/N view's divider in the input panel.
        auto zero_line = [&] { return p.ink(QRect(40 + 4, 50 + 39, 120, 1)); };
        auto db_column = [&] { return p.ink(QRect(177, 60, 22, 75)); };
        auto divider = [&] { return p.ink(QRect(40 + 40, 50 + 1, 1, 70)); };
        // The first start shows the time view, so its zero line is drawn and no dB column is.
        QVERIFY(zero_line() >= 25);
        QCOMPARE(db_column(), 0);
        p.press_button(vm1);
        QCOMPARE(p.core->view().view_mode.load(), 1);
        QVERIFY(db_column() > 20);
        p.press_button(vm1);
        QCOMPARE(p.core->view().view_mode.load(), 2);
        QCOMPARE(db_column(), 0);
        // The divider covers all 70 pixels of its column only in the S/N view.
        QCOMPARE(divider(), 70);
        p.press_button(vm1);
        QCOMPARE(p.core->view().view_mode.load(), 0);
        QVERIFY(zero_line() >= 25);
        // A third press wraps from mode 2 to 0, and the S/N divider is no longer drawn there.
        QVERIFY(divider() < 70);
    }

    // Without a mixer nothing can route the receiver to the speakers: DSPoff plays the input
    // unfiltered at the present volume, so that the listener can compare.
    void dsp_off_without_a_mixer_shows_the_bypass_icon_and_plays_the_input() {
        Program p;
        // Position 10 of the key-click bar is "-∞ dB" (see the tooltip rows), so no click adds to
        // the measured peaks.
        p.core->set_control(click_volume, 10);  // no click sound in the measured output
        // Position 1 is 0 dB: the gain is exp2(1 − 1) = 1, so the bypass below gives back the
        // input samples as they are.
        p.core->set_control(output_attenuation, 1, Origin::user);  // unity gain
        // A low-pass at 1 kHz that takes most of a 2.7 kHz tone away.
        p.core->set_control(iir_lowpass_on, 1, Origin::user);
        p.core->set_control(iir_lowpass_hz, 1000, Origin::user);
        // The simulated device is opened, so blocks delivered to it run through the chain and come
        // back as played samples.
        p.core->open_chosen_devices();
        const QRect icon(350, 20, 26, 16);
        QCOMPARE(p.ink(icon), 0);
        int16_t tone[block_size];
        for (int i = 0; i < block_size; ++i)
            tone[i] = static_cast<int16_t>(std::lround(8000 * std::sin(std::numbers::pi / 2 * i)));
        // The output of the twelfth block is returned, after the filters have settled; delivering
        // while keeping at most two blocks queued lets each delivery play out as it would on a
        // running card.
        auto last_block = [&] {
            p.device.played.clear();
            // Keep two blocks queued, as a running sound card does.
            for (int k = 0; k < 12; ++k) {
                p.device.deliver(tone);
                while (p.device.playback_queued() > 2) p.device.play(1);
            }
            return std::vector<int16_t>(p.device.played.end() - block_size, p.device.played.end());
        };
        auto peak = [](const std::vector<int16_t>& b) {
            int m = 0;
            for (int16_t v : b) m = std::max(m, std::abs(int(v)));
            return m;
        };
        const int filtered = peak(last_block());
        // The low-pass takes the 8000-peak tone below 2000.
        QVERIFY2(filtered < 2000, qPrintable(QString::number(filtered)));
        p.press_button(dsp_off);
        QVERIFY(p.core->bypassed());
        QVERIFY(p.ink(icon) > 20);
        // In bypass the played block equals the tone sample for sample: no filter and unity
        // volume.
        QCOMPARE(last_block(), std::vector<int16_t>(tone, tone + block_size));
        p.press_button(mute_button);  // mute still silences
        // Mute wins over the bypass: all samples are zero.
        QCOMPARE(peak(last_block()), 0);
        p.press_button(mute_button);
        p.press_button(dsp_off);
        QCOMPARE(p.ink(icon), 0);
        // With the chain back, the same filtered peak as before the bypass.
        QCOMPARE(peak(last_block()), filtered);
    }

    void mute_button_shows_its_icon_and_volume_buttons_step() {
        Program p;
        const SettingsModel& s = p.core->settings();
        p.press_button(mute_button);
        // Mute sets the engine's gain to 0 and draws its icon at (320, 20).
        QVERIFY(p.engine().mute.load());
        QVERIFY(p.ink(QRect(320, 20, 26, 16)) > 20);
        QCOMPARE(p.engine().output_gain.load(), 0.0);
        p.press_button(mute_button);
        // Unmuted, the gain comes back as exp2(1 − position): position 1 gives 1.0, position 0
        // gives 2.0, position 5 gives 1/16 (about −24 dB).
        QCOMPARE(p.engine().output_gain.load(), std::exp2(1.0 - s.pos(output_attenuation)));
        p.core->set_control(output_attenuation, 1);
        p.press_button(vol_plus);
        // vol+ lowers the attenuation position by one step, from 1 to 0.
        QCOMPARE(s.pos(output_attenuation), 0);
        QCOMPARE(p.engine().output_gain.load(), 2.0);
        p.clear_click();
        // Position 0 is the end of the range; the press leaves it there but still queues the key
        // click.
        p.press_button(vol_plus);  // already at the end: stays, still clicks
        QCOMPARE(s.pos(output_attenuation), 0);
        QVERIFY(p.engine().click_pending.load());
        p.press_button(vol_minus);
        QCOMPARE(s.pos(output_attenuation), 1);
    }

    void memory_button_applies_the_preset_with_one_rebuild() {
        Program p;
        const SettingsModel& s = p.core->settings();
        // Store memory 3 through the dialog, under a name longer than 16 characters.
        p.core->set_control(iir_highpass_on, 1);
        p.core->set_control(iir_highpass_hz, 321);
        p.core->set_control(key_choice, 2, Origin::user);
        p.core->set_control_text(key_text, "Abendband 40m CW Nord");
        p.core->click_control(key_save);
        // The name is cut to its first 16 characters: "Abendband 40m CW Nord" becomes "Abendband
        // 40m CW", and the list entry gets the "3:" prefix.
        QCOMPARE(s.items(key_choice)[2], std::string("3:Abendband 40m CW"));
        // The live settings are moved away from the stored ones, so recalling memory 3 has
        // something to change.
        p.core->set_control(iir_highpass_on, 0);
        p.core->set_control(iir_highpass_hz, 800);
        // Memory 1 first, so the preset line holds a known picture to compare with.
        p.press_button(memory1);
        const QImage before = p.window().copy(130, 25, 110, 15);
        const int rebuilds = p.core->rebuilds();
        p.press_button(memory3);
        // A preset changes many settings at once, yet the chain is rebuilt exactly once.
        QCOMPARE(p.core->rebuilds(), rebuilds + 1);
        QCOMPARE(p.core->view().current_preset.load(), 3);
        QVERIFY(s.checked(iir_highpass_on));
        QCOMPARE(s.pos(iir_highpass_hz), 321);
        // The dialog follows the preset.
        auto* box = p.options->findChild<QCheckBox*>("hpein");
        QVERIFY(box->isChecked());
        // The preset line now holds "3: " and a long name.
        QImage after = p.window().copy(130, 25, 110, 15);
        QVERIFY(after != before);
        // The right part of the preset line, x 200–239, carries ink only when the name is long.
        QVERIFY(p.ink(QRect(200, 25, 40, 15)) > 10);
        // Choosing the entry again brings back the 16-character name.
        p.core->set_control(key_choice, 0, Origin::user);
        p.core->set_control(key_choice, 2, Origin::user);
        QCOMPARE(s.text(key_text), std::string("Abendband 40m CW"));
    }

    void lcd_colour_follows_the_colour_and_brightness_choice_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<bool>("hell");
        QTest::addColumn<uint>("user");
        QTest::addColumn<QColor>("expected");
        // Items 0–2 are fixed colours; the bright choice adds 32 to each channel, for example
        // green (104, 144, 120) becomes (136, 176, 152) and red (217, 109, 13) becomes (249, 141,
        // 45).
        QTest::newRow("LCDgrün") << 0 << false << 0x808080u << QColor(104, 144, 120);
        QTest::newRow("LCDgrün Hell") << 0 << true << 0x808080u << QColor(136, 176, 152);
        QTest::newRow("LCDblau") << 1 << false << 0x808080u << QColor(104, 148, 174);
        QTest::newRow("LCDblau Hell") << 1 << true << 0x808080u << QColor(136, 180, 206);
        QTest::newRow("LCDrot") << 2 << false << 0x808080u << QColor(217, 109, 13);
        QTest::newRow("LCDrot Hell") << 2 << true << 0x808080u << QColor(249, 141, 45);
        QTest::newRow("Deine grey") << 3 << false << 0x808080u << QColor(128, 128, 128);
        // White stays (255, 255, 255) when bright is on.
        QTest::newRow("Deine white Hell") << 3 << true << 0xFFFFFFu << QColor(255, 255, 255);
        // The user colour is stored as 0x00BBGGRR: 0x00336699 shows as red 0x99, green 0x66, blue
        // 0x33.
        QTest::newRow("Deine BBGGRR") << 3 << false << 0x00336699u << QColor(0x99, 0x66, 0x33);
    }
    void lcd_colour_follows_the_colour_and_brightness_choice() {
        QFETCH(int, item);
        QFETCH(bool, hell);
        QFETCH(uint, user);
        QFETCH(QColor, expected);
        Program p;
        p.core->set_user_colour(user);
        p.core->set_control(lcd_bright_on, hell ? 1 : 0, Origin::user);
        p.core->set_control(lcd_colour, item, Origin::user);
        // The dialog's colour handler is called as a click on the choice would call it, and the
        // LCD is redrawn in the new colour.
        p.options->lcd_colour_clicked();
        // The whole LCD at once: a free corner, the scale area, the status column.
        for (QPoint at : {QPoint(33, 16), QPoint(300, 140), QPoint(400, 140)})
            QCOMPARE(QColor(p.pixel(at.x(), at.y())), expected);
    }

    void colour_dialog_cancel_keeps_olive_then_the_last_choice() {
        Program p;
        p.core->set_control(lcd_colour, 3, Origin::user);
        QCOMPARE(QColor(p.pixel(33, 16)), QColor(128, 128, 128));
        // set_colour_choice stands in for the colour dialog: an invalid QColor is a cancelled
        // dialog.
        p.options->set_colour_choice(true, QColor());  // cancelled
        p.core->click_control(lcd_choose_colour);
        // The first cancel gives olive (128, 128, 0), not the grey shown before.
        QCOMPARE(QColor(p.pixel(33, 16)), QColor(128, 128, 0));
        p.options->set_colour_choice(true, QColor(10, 20, 30));
        p.core->click_control(lcd_choose_colour);
        // A chosen colour is kept as 0x00BBGGRR: (10, 20, 30) is 0x001E140A.
        QCOMPARE(p.core->view().user_colour.load(), 0x001E140Au);
        p.options->set_colour_choice(true, QColor());
        p.core->click_control(lcd_choose_colour);
        // After a colour has been chosen once, a cancel keeps that colour.
        QCOMPARE(QColor(p.pixel(33, 16)), QColor(10, 20, 30));
    }

    void end_stops_display_audio_and_closes_on_the_eighth_tick() {
        Program p;
        p.core->open_chosen_devices();
        QVERIFY(p.form->display_timer.isActive());
        p.press_button(end_button);
        // End stops the display timer at once; the status timer keeps running to count out the
        // shutdown.
        QVERIFY(!p.form->display_timer.isActive());
        QVERIFY(p.form->status_timer.isActive());
        for (int tick = 1; tick <= 8; ++tick) {
            p.form->on_status_tick();
            // On the first status tick after End the audio still runs; from the second on it has
            // stopped.
            QCOMPARE(p.engine().running(), tick < 2);
            // The window stays visible up to the seventh tick and is hidden on the eighth.
            QCOMPARE(p.form->isVisible(), tick < 8);
        }
        // The farewell picture is on the LCD.
        QVERIFY(p.ink(QRect(90, 45, 230, 60)) > 300);
        // Destroying the dialog is the program's exit; it writes "config.dat".
        p.options.reset();
        QVERIFY(QFile::exists("config.dat"));
    }

    // The spectral noise reduction's row sets the model; its settings go into klangsieb.conf
    // at exit and come back from it at the next start.
    void spectral_row_is_kept_in_the_settings_file() {
        Program p;
        auto* box = p.options->findChild<QCheckBox*>("spectral_on");
        auto* bar = p.options->findChild<QSlider*>("spectral_db");
        QVERIFY(box != nullptr && bar != nullptr);
        QVERIFY(!box->isChecked());
        box->click();
        // Bar position 24 is 24 dB of reduction; the value label beside it shows it as "-24 dB".
        bar->setValue(24);
        const ExtendedSettings& e = p.core->settings().extended;
        QVERIFY(e.on(spectral_on));
        QCOMPARE(e.value(spectral_reduction_db), 24);
        QCOMPARE(p.options->findChild<QLabel*>("spectral_db_text")->text(), QString("-24 dB"));

        // The dialog's destruction writes "klangsieb.conf" into the working folder.
        p.options.reset();
        QFile f("klangsieb.conf");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.startsWith("# Sonavik-Klangsieb"));
        // Each setting has its own line "key = value", the switch written as "on".
        QVERIFY(text.contains("\nnr.spectral = on\nnr.spectral.db = 24\n"));

        // The model is switched off first, so the box can only be checked again if a new dialog
        // reads the file.
        p.core->set_extended(spectral_on, 0);
        p.options = std::make_unique<OptionsDialog>(*p.core, *p.form);
        p.form->set_options(p.options.get());
        QVERIFY(p.options->findChild<QCheckBox*>("spectral_on")->isChecked());
        QCOMPARE(p.options->findChild<QSlider*>("spectral_db")->value(), 24);
    }

    // Each control of the mains hum remover and the automatic notch sets its setting as the
    // user moves it, the stages are rebuilt once at once, and the value beside it follows.
    void hum_and_notch_controls_take_effect_at_once_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("position");  // item, box state or bar position
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("shown");  // the choice's text or the value beside the bar
        // Item 3 sets mode 3 and shows "60 Hz"; item 1 sets mode 1, "automatisch" in the built-in
        // German texts.
        QTest::newRow("mains 60 Hz") << "hum_mains" << 3 << int(mains_hum_mode) << 3 << "60 Hz";
        QTest::newRow("mains found by itself")
            << "hum_mains" << 1 << int(mains_hum_mode) << 1 << "automatisch";
        // The upper limit bar moves in 50 Hz steps: position 40 is 2000 Hz.
        QTest::newRow("harmonics up to 2 kHz")
            << "hum_mains_top_hz" << 40 << int(mains_hum_top_hz) << 2000 << "2000 Hz";
        // A check box has no value text, so the tooltip check is skipped for it.
        QTest::newRow("notch on") << "notch_auto" << 1 << int(auto_notch_on) << 1 << "";
        // The steady time bar moves in 50 ms steps: position 20 is 1000 ms; the width bar moves in
        // 1 Hz steps.
        QTest::newRow("notch after a second")
            << "notch_auto_steady_ms" << 20 << int(auto_notch_steady_ms) << 1000 << "1000 ms";
        QTest::newRow("notch 25 Hz wide")
            << "notch_auto_width_hz" << 25 << int(auto_notch_width_hz) << 25 << "25 Hz";
    }
    void hum_and_notch_controls_take_effect_at_once() {
        QFETCH(QString, control);
        QFETCH(int, position);
        QFETCH(int, id);
        QFETCH(int, value);
        QFETCH(QString, shown);
        Program p;
        const ExtendedSettings& e = p.core->settings().extended;
        const int rebuilds = p.core->rebuilds();
        QWidget* w = p.options->findChild<QWidget*>(control);
        QVERIFY(w != nullptr);
        QString tip;
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            c->setCurrentIndex(position);
            // setCurrentIndex does not emit activated, and activated is the signal of a choice
            // made in the list, so it is emitted by hand.
            emit c->activated(position);  // as a choice in its list
            QCOMPARE(c->currentText(), shown);
            tip = c->toolTip();
        } else if (auto* b = qobject_cast<QCheckBox*>(w)) {
            b->click();
        } else if (auto* bar = qobject_cast<QSlider*>(w)) {
            bar->setValue(position);
            QCOMPARE(p.options->findChild<QLabel*>(control + "_text")->text(), shown);
            tip = bar->toolTip();
        }
        QCOMPARE(e.value(id), value);
        // Exactly one rebuild per change, made right away.
        QCOMPARE(p.core->rebuilds(), rebuilds + 1);
        // A control's tooltip ends with the value it shows.
        if (!shown.isEmpty()) QVERIFY2(tip.endsWith(shown), qPrintable(tip));
    }

    // A memory recalled and the settings file read at the next start move the controls.
    void memory_and_settings_file_move_the_hum_and_notch_controls() {
        Program p;
        auto* choice = p.options->findChild<QComboBox*>("hum_mains");
        auto* top = p.options->findChild<QSlider*>("hum_mains_top_hz");
        auto* notch = p.options->findChild<QCheckBox*>("notch_auto");
        auto* steady = p.options->findChild<QLabel*>("notch_auto_steady_ms_text");
        QVERIFY(choice && top && notch && steady);
        QCOMPARE(choice->currentIndex(), 0);
        QVERIFY(!notch->isChecked());
        // Memory 2 holds both stages on.
        p.core->set_extended(mains_hum_mode, 2);
        p.core->set_extended(mains_hum_top_hz, 1500);
        p.core->set_extended(auto_notch_on, 1);
        p.core->set_extended(auto_notch_steady_ms, 750);
        p.core->store_memory(2);
        p.core->set_extended(mains_hum_mode, 0);
        p.core->set_extended(mains_hum_top_hz, 3000);
        p.core->set_extended(auto_notch_on, 0);
        p.core->set_extended(auto_notch_steady_ms, 500);
        // Changing the settings in code after the store does not move the choice; only the recall
        // below does.
        QCOMPARE(choice->currentIndex(), 0);
        p.press_button(memory2);
        // Mode 2 shows as "50 Hz", and the bar sits at 1500 / 50 = 30.
        QCOMPARE(choice->currentText(), QString("50 Hz"));
        QCOMPARE(top->value(), 1500 / 50);
        QVERIFY(notch->isChecked());
        QCOMPARE(steady->text(), QString("750 ms"));

        // At exit the settings file keeps them; the next start reads them into the controls.
        p.options.reset();
        p.core->set_extended(mains_hum_mode, 0);
        p.core->set_extended(auto_notch_on, 0);
        // A new dialog reads "klangsieb.conf" as it is built, as at the next start.
        p.options = std::make_unique<OptionsDialog>(*p.core, *p.form);
        p.form->set_options(p.options.get());
        QCOMPARE(p.options->findChild<QComboBox*>("hum_mains")->currentIndex(), 2);
        QVERIFY(p.options->findChild<QCheckBox*>("notch_auto")->isChecked());
        QCOMPARE(p.options->findChild<QLabel*>("hum_mains_top_hz_text")->text(),
                 QString("1500 Hz"));
    }

    // The new controls speak the dialog's language and neither overlap the controls beside
    // them nor run out of their groups; the groups of the tab do not overlap.
    void hum_and_notch_controls_in_both_languages_data() {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("mains");
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<QString>("up_to");
        QTest::addColumn<QString>("notch");
        QTest::addColumn<QString>("steady");
        QTest::addColumn<QString>("width");
        QTest::newRow("German") << QByteArray("de_DE.UTF-8") << "Netzbrummen"
                                << QStringList{"aus", "automatisch", "50 Hz", "60 Hz"} << "bis"
                                << "Auto-Kerbfilter"
                                << "stetig"
                                << "Breite";
        QTest::newRow("English") << QByteArray("en_US.UTF-8") << "Mains hum"
                                 << QStringList{"Off", "Automatic", "50 Hz", "60 Hz"} << "up to"
                                 << "Automatic notch"
                                 << "steady"
                                 << "Width";
    }
    void hum_and_notch_controls_in_both_languages() {
        QFETCH(QByteArray, lang);
        QFETCH(QString, mains);
        QFETCH(QStringList, choices);
        QFETCH(QString, up_to);
        QFETCH(QString, notch);
        QFETCH(QString, steady);
        QFETCH(QString, width);
        set_language_folders({KLANGSIEB_SOURCE_LANGUAGES});
        setlocale(nullptr, nullptr, lang.constData());
        Program p;
        QApplication::processEvents();
        OptionsDialog& o = *p.options;
        QCOMPARE(o.findChild<QGroupBox*>("hum_mains_group")->title(), mains);
        auto* choice = o.findChild<QComboBox*>("hum_mains");
        QStringList items;
        for (int i = 0; i < choice->count(); ++i) items << choice->itemText(i);
        QCOMPARE(items, choices);
        QCOMPARE(o.findChild<QLabel*>("hum_mains_top_hz_title")->text(), up_to);
        QCOMPARE(o.findChild<QCheckBox*>("notch_auto")->text(), notch);
        QCOMPARE(o.findChild<QLabel*>("notch_auto_steady_ms_title")->text(), steady);
        QCOMPARE(o.findChild<QLabel*>("notch_auto_width_hz_title")->text(), width);

        // Widest values shown, then the layout checked.
        p.core->set_extended(mains_hum_top_hz, 5000);
        p.core->set_extended(auto_notch_steady_ms, 5000);
        p.core->set_extended(mains_hum_mode, 1);
        QStringList faults;
        auto* page = static_cast<QWidget*>(o.component(more_filters_page));
        // Only the tab's direct group boxes; a<b compares each pair once.
        const auto groups = page->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly);
        for (QGroupBox* a : groups)
            for (QGroupBox* b : groups)
                if (a < b && a->geometry().intersects(b->geometry()))
                    faults << a->objectName() + " overlaps " + b->objectName();
        // Only the mains hum and notch widgets, found by their name prefixes, are checked against
        // their parents and siblings.
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (!w->objectName().startsWith("hum_mains") &&
                !w->objectName().startsWith("notch_auto"))
                continue;
            QWidget* parent = w->parentWidget();
            if (!QRect(QPoint(0, 0), parent->size()).contains(w->geometry()))
                faults << w->objectName() + " runs out of " + parent->objectName();
            // Sliders are left out of the "cut" check, since a slider's width is not its text.
            if (w->sizeHint().width() > w->width() && qobject_cast<QSlider*>(w) == nullptr)
                faults << w->objectName() + " is cut";
            // Only siblings visible on the page count as overlaps.
            for (QWidget* other :
                 parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                if (other != w && other->isVisibleTo(page) &&
                    other->geometry().intersects(w->geometry()))
                    faults << w->objectName() + " overlaps " + other->objectName();
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
    }

    // The low-delay box beside the device choices sets the setting and shows it, whoever
    // changed it; a memory button leaves it alone, and the next start brings it back.
    void low_delay_box_sets_and_shows_the_setting() {
        Program p;
        auto* box = p.options->findChild<QCheckBox*>("low_delay");
        QVERIFY(box != nullptr);
        auto* page = static_cast<QWidget*>(p.options->component(options_page));
        // The box sits on the options tab, on the same page as the input device choice.
        QVERIFY(page->isAncestorOf(box));
        QVERIFY(page->isAncestorOf(static_cast<QWidget*>(p.options->component(input_device))));
        const ExtendedSettings& e = p.core->settings().extended;
        QVERIFY(!box->isChecked());
        box->click();
        QVERIFY(e.on(audio_low_delay));
        // A change made in code shows in the box at once, either way.
        p.core->set_extended(audio_low_delay, 0);
        QVERIFY(!box->isChecked());
        p.core->set_extended(audio_low_delay, 1);
        QVERIFY(box->isChecked());

        // Memory 2 is stored with low delay off, the setting is then turned on, and the recall of
        // memory 2 leaves it on: memories do not carry this setting.
        p.core->set_extended(audio_low_delay, 0);
        p.core->store_memory(2);
        p.core->set_extended(audio_low_delay, 1);
        p.press_button(memory2);
        QVERIFY(box->isChecked());

        p.options.reset();
        QFile f("klangsieb.conf");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // The line stands in the file's general part, right before the "[memory 1]" section, and
        // only once, not per memory.
        QVERIFY(text.contains("\naudio.low_delay = on\n\n[memory 1]\n"));
        QCOMPARE(text.count("audio.low_delay"), 1);
        // Cleared in the model, the setting returns from the file when the next dialog is built.
        p.core->set_extended(audio_low_delay, 0);
        p.options = std::make_unique<OptionsDialog>(*p.core, *p.form);
        p.form->set_options(p.options.get());
        QVERIFY(p.options->findChild<QCheckBox*>("low_delay")->isChecked());
    }

    // Its caption comes from the language file and fits between its neighbours.
    void low_delay_box_in_both_languages_data() {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("caption");
        QTest::newRow("German") << QByteArray("de_DE.UTF-8") << "Geringe Verzögerung";
        QTest::newRow("English") << QByteArray("en_US.UTF-8") << "Low delay";
    }
    void low_delay_box_in_both_languages() {
        QFETCH(QByteArray, lang);
        QFETCH(QString, caption);
        set_language_folders({KLANGSIEB_SOURCE_LANGUAGES});
        setlocale(nullptr, nullptr, lang.constData());
        Program p;
        QApplication::processEvents();
        auto* box = p.options->findChild<QCheckBox*>("low_delay");
        QCOMPARE(box->text(), caption);
        // The box is checked against its own group: inside it, not cut, and clear of each visible
        // sibling.
        QWidget* group = box->parentWidget();
        QStringList faults;
        if (!QRect(QPoint(0, 0), group->size()).contains(box->geometry()))
            faults << "runs out of " + group->objectName();
        if (box->sizeHint().width() > box->width()) faults << "is cut";
        for (QWidget* other : group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (other != box && other->isVisibleTo(group) &&
                other->geometry().intersects(box->geometry()))
                faults << "overlaps " + other->objectName();
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
    }

    // The other filters' status column: the comb while either hum stage is on, with the mains
    // the remover found; a fifth line with the notches the automatic notch has placed; with
    // both stages off again, exactly the column of before.
    void status_column_shows_the_hum_remover_and_the_notches() {
        Program p;
        ProgramCore& k = *p.core;
        // Two presses of vm2 step the filter view 0 → 1 → 2, the column of the other filters.
        p.press_button(vm2);
        p.press_button(vm2);
        QCOMPARE(k.view().filter_view.load(), 2);
        // The rectangle of the status column; its picture from now is compared at the end.
        const QRect column(340, 42, 69, 106);
        const QImage before = p.window().copy(column);
        const QRect hum_icon(345, 120, 26, 16), hum_value(375, 120, 34, 16);
        QCOMPARE(p.ink(hum_icon), 0);

        // 60 Hz hum with harmonics through the chain, the remover set to 60 Hz in the dialog.
        auto* choice = p.options->findChild<QComboBox*>("hum_mains");
        choice->setCurrentIndex(3);
        emit choice->activated(3);
        double block[block_size];
        // Feeds `blocks` blocks of the signal through the chain, the time counted from 0 for each
        // call, sums input and output energy of the last block only, redraws once, and returns the
        // drop in dB: an output of a tenth of the energy gives 10.
        auto run = [&](int blocks, auto signal) {
            double in = 0.0, out = 0.0;
            for (int b = 0; b < blocks; ++b) {
                for (int i = 0; i < block_size; ++i)
                    block[i] = signal((b * block_size + i) / double(sample_rate));
                const double* y = k.filter_block(block);
                if (b == blocks - 1)
                    for (int i = 0; i < block_size; ++i)
                        in += block[i] * block[i], out += y[i] * y[i];
            }
            p.form->on_display_tick();
            return 10.0 * std::log10(in / out);
        };
        const double pi = std::numbers::pi;
        // 60 Hz with its third and fifth harmonics (180 and 300 Hz).
        const double hum_down = run(40, [pi](double t) {
            return 3000.0 * std::sin(2 * pi * 60 * t) + 1500.0 * std::sin(2 * pi * 180 * t + 1) +
                   800.0 * std::sin(2 * pi * 300 * t + 2);
        });
        QVERIFY2(hum_down > 10.0, qPrintable(QString::number(hum_down)));
        // With 60 Hz chosen, the remover's mains frequency is within 0.5 Hz of 60.
        QVERIFY(std::abs(k.mains_frequency() - 60.0) < 0.5);
        QVERIFY(p.ink(hum_icon) > 10);
        QVERIFY(p.ink(hum_value) > 10);

        // A steady whistle, the notch switched on in the dialog.
        p.options->findChild<QCheckBox*>("notch_auto")->click();
        // 1234.5 Hz is far from any harmonic of 60 Hz, so only the notch can take it.
        const double whistle_down =
            run(40, [pi](double t) { return 4000.0 * std::sin(2 * pi * 1234.5 * t); });
        QVERIFY2(whistle_down > 10.0, qPrintable(QString::number(whistle_down)));
        QVERIFY(k.automatic_notches() >= 1);
        // Five lines: the comb one line up, the notch's icon and count below it.
        QVERIFY(p.ink(QRect(345, 105, 26, 16)) > 10);
        QVERIFY(p.ink(QRect(345, 125, 26, 16)) > 10);
        QVERIFY(p.ink(QRect(375, 125, 34, 16)) > 10);

        k.set_extended(auto_notch_on, 0);
        k.set_extended(mains_hum_mode, 0);
        // Both stages off, the column is pixel for pixel the picture taken before.
        QCOMPARE(p.window().copy(column), before);
    }

    void closing_the_window_runs_the_same_shutdown() {
        Program p;
        p.form->close();
        // Closing the window does not hide it at once; it sets the shutdown flag and the same
        // eight status ticks as End follow.
        QVERIFY(p.form->isVisible());
        QVERIFY(p.form->shutdown_flag);
        for (int tick = 1; tick <= 8; ++tick) p.form->on_status_tick();
        QVERIFY(!p.form->isVisible());
    }

    void off_screen_position_is_pulled_back() {
        // This test builds its own objects, in a folder of its own, so it can write the
        // configuration before the window reads it.
        QTemporaryDir dir;
        QDir::setCurrent(dir.path());
        QRect screen = QGuiApplication::primaryScreen()->geometry();
        {
            // A configuration written on a larger display.
            ProgramCore earlier;
            // A stored place 700 pixels right and 300 pixels down past the screen's corner.
            earlier.set_window_place(screen.width() + 700, screen.height() + 300);
            QVERIFY(save_config(earlier));
        }
        ProgramCore core;
        MainWindow form(core);
        OptionsDialog options(core, form);
        // The window is pulled back so that its top-left corner lies 50 pixels inside the screen's
        // right and bottom edges.
        QCOMPARE(form.pos(), QPoint(screen.width() - 50, screen.height() - 50));
        core.set_window_place(-30, -40);
        QVERIFY(save_config(core));
        ProgramCore again;
        MainWindow form2(again);
        OptionsDialog options2(again, form2);
        // Negative coordinates are moved to 0.
        QCOMPARE(form2.pos(), QPoint(0, 0));
    }

    void dragging_by_the_grille() {
        Program p;
        p.form->move(200, 200);
        const QPoint start = p.form->pos();
        // y 5 lies in the grille strip at the top, where a press starts a drag.
        p.form->on_mouse_down(450, 5);
        // With Shift held, or a second button down, the move does nothing.
        p.form->on_mouse_move(Qt::LeftButton, Qt::ShiftModifier, 470, 15);
        QCOMPARE(p.form->pos(), start);
        p.form->on_mouse_move(Qt::LeftButton | Qt::RightButton, Qt::NoModifier, 470, 15);
        QCOMPARE(p.form->pos(), start);
        p.form->on_mouse_move(Qt::LeftButton, Qt::NoModifier, 470, 15);
        // A plain left-button move shifts the window by the pointer's travel: (470, 15) − (450, 5)
        // = (20, 10).
        QCOMPARE(p.form->pos(), start + QPoint(20, 10));
        p.form->on_mouse_up();
        // y 20 lies below the strip: no drag starts, and the window stays where it is.
        p.form->on_mouse_down(450, 20);  // below the strip
        p.form->on_mouse_move(Qt::LeftButton, Qt::NoModifier, 480, 40);
        QCOMPARE(p.form->pos(), start + QPoint(20, 10));
    }

    void time_view_draws_silence_on_the_zero_row_and_clips_fullscale() {
        Program p;
        // A block as the chain publishes it: the input half full scale, the filtered half silent.
        double block[2 * block_size] = {};
        for (int i = 0; i < block_size; ++i)
            block[i] = 32767.0 * std::sin(2 * std::numbers::pi * i / 20.0);
        // The block goes straight to the display's published buffer, without the chain.
        p.core->published_block().publish(block);
        p.form->on_display_tick();
        // Processed panel: one flat line on row 39.
        QCOMPARE(p.ink(QRect(200 + 1, 50 + 39, 126, 1)), 126);
        QCOMPARE(p.ink(QRect(200 + 1, 50 + 41, 30, 30)), 0);
        // Input panel: strokes from the top row to the bottom row.
        QVERIFY(p.ink(QRect(40 + 1, 50, 126, 1)) > 100);
        QVERIFY(p.ink(QRect(40 + 1, 50 + 79, 126, 1)) > 100);
    }

    void status_column_follows_the_filters() {
        Program p;
        const QRect row95(345, 95, 26, 16), value95(375, 95, 34, 14);
        // The row at y 95 is empty while band filter 1 is off.
        QCOMPARE(p.ink(row95), 0);
        p.core->set_control(iir_band1_on, 1, Origin::user);
        const QImage bandpass = p.window().copy(row95);
        QVERIFY(p.ink(row95) > 10);
        QVERIFY(p.ink(value95) > 10);
        p.core->set_control(iir_band1_stop_on, 1, Origin::user);
        // Switched to a band stop, the row draws a different picture.
        QVERIFY(p.window().copy(row95) != bandpass);
        p.core->set_control(iir_band1_on, 0, Origin::user);
        QCOMPARE(p.ink(row95), 0);
        QCOMPARE(p.ink(value95), 0);
    }

    void level_meter_mode_redraws_the_snr_legend_and_scale() {
        Program p;
        p.press_button(vm1);
        p.press_button(vm1);
        QCOMPARE(p.core->view().view_mode.load(), 2);
        const QRect legend(50, 130, 120, 14), level_scale(40 + 44, 50 + 10, 20, 55);
        QImage legends[3], scales[3];
        // Mode 0 is set last, so the loop ends at the first mode.
        for (int mode : {1, 2, 0}) {
            p.core->set_control(level_meter_mode, mode, Origin::user);
            legends[mode] = p.window().copy(legend);
            scales[mode] = p.window().copy(level_scale);
        }
        QVERIFY(legends[0] != legends[1] && legends[1] != legends[2] && legends[0] != legends[2]);
        // "Dynamik" has its own level scale; peak and rms share theirs.
        QCOMPARE(scales[0], scales[1]);
        QVERIFY(scales[2] != scales[0]);
    }

    void components_are_in_the_creation_order_with_their_tags() {
        Program p;
        QObject* previous = nullptr;
        // Component ids count up in creation order; each has its object name and its "tag"
        // property from component_info.
        for (int id = 0; id < component_count; ++id) {
            QObject* o = p.options->component(id);
            QVERIFY(o != nullptr);
            QCOMPARE(o->objectName(), QString(component_info(id).name));
            QCOMPARE(o->property("tag").toInt(), component_info(id).tag);
            // Siblings were created in this order.
            if (previous != nullptr && previous->parent() == o->parent() &&
                o->parent() != nullptr) {
                const auto& c = o->parent()->children();
                QVERIFY(c.indexOf(previous) < c.indexOf(o));
            }
            previous = o;
        }
        QCOMPARE(p.options->pages()->count(), 4);
        // The built-in German tab text ends with a space.
        QCOMPARE(p.options->pages()->tabText(2), QString("Erweiterte Filter "));
        QCOMPARE(p.options->size(), QSize(536, 362));
    }

    void dialog_controls_and_model_agree() {
        Program p;
        const SettingsModel& s = p.core->settings();
        auto* hp = p.options->findChild<QCheckBox*>("hpein");
        // A click as the user makes it sets the model; a change in code moves the box back.
        hp->click();  // the user
        QVERIFY(s.checked(iir_highpass_on));
        p.core->set_control(iir_highpass_on, 0);  // code
        QVERIFY(!hp->isChecked());
        // With the high-pass off, "CheckBox10" is disabled.
        QVERIFY(!p.options->findChild<QCheckBox*>("CheckBox10")->isEnabled());
    }

    void english_captions_fit_at_the_normal_size() {
        set_language_folders({KLANGSIEB_SOURCE_LANGUAGES});
        setlocale(nullptr, nullptr, "en_US.UTF-8");
        Program p;
        // The start-up tick sets texts too; processing the events lets those texts be fitted
        // before they are measured.
        QApplication::processEvents();  // the texts the start-up step set are fitted, too
        QCOMPARE(p.options->windowTitle(), QString("Filter settings"));
        QStringList faults;
        const auto all = captions(*p.options);
        for (const Caption& c : all) {
            const QString what = c.widget->objectName() + " \"" + c.text + "\"";
            if (c.need > c.widget->width() ||
                c.widget->geometry().right() > c.widget->parentWidget()->width())
                faults << what + " does not fit";
            // The product name has its own font.
            if (c.widget->objectName() != "Label35" && c.widget->font().pointSizeF() != 8.0)
                faults << what + " at " + QString::number(c.widget->font().pointSizeF()) + " pt";
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
        // More than 120 captions, so the check cannot pass on an empty or half-built dialog.
        QVERIFY(all.size() > 120);
    }

    // Only the long line of the title block needs a smaller font in German.
    void german_captions_shrink_only_where_they_must() {
        Program p;
        QApplication::processEvents();
        QStringList smaller;
        for (const Caption& c : captions(*p.options))
            if (c.widget->font().pointSizeF() != 8.0 && c.widget->objectName() != "Label35")
                smaller << c.widget->objectName();
        // In German only "Label34", the long line of the title block, is drawn in a smaller font.
        QCOMPARE(smaller, QStringList{"Label34"});
    }

    void captions_fit_their_boxes() {
        Program p;
        int checked = 0;
        for (const Caption& c : captions(*p.options)) {
            ++checked;
            QVERIFY2(c.need <= c.widget->width(),
                     qPrintable(c.widget->objectName() + ": " + c.text));
            // Nor does a caption run out of the box that holds it.
            QVERIFY2(c.widget->geometry().right() <= c.widget->parentWidget()->width(),
                     qPrintable(c.text));
        }
        QVERIFY(checked > 120);
    }

    void trackbar_tooltips_say_the_value_in_the_listeners_units_data() {
        QTest::addColumn<QString>("bar");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("tip");
        QTest::newRow("IIR high-pass") << "hpfreq" << 300 << "300 Hz";
        // Band width 0.11 at a 700 Hz centre: 0.11 × 700 = 77 Hz.
        QTest::newRow("IIR band width") << "bf1breit" << 11 << "0.11 (77 Hz)";
        // IIR order is twice the position (2 → 4); FIR order is 2 to the position (9 → 512).
        QTest::newRow("IIR order") << "hpord" << 2 << "Order 4";
        QTest::newRow("FIR order") << "TrackBar7" << 9 << "Order 512";
        // Relative FIR width 0.10 is 70 Hz on each side of 700 Hz: 630–770 Hz.
        QTest::newRow("FIR relative width")
            << "TrackBar3" << 10 << QString::fromUtf8("0.10 (630–770 Hz)");
        QTest::newRow("noise level") << "rauschpegel" << 10 << "-30 dB";
        QTest::newRow("click remover") << "TrackBar9" << 20 << "+20 dB";
        QTest::newRow("hum frequency") << "TrackBar6" << 50 << "50 Hz";
        // Volume position 5 is −24 dB, position 1 is 0 dB: about 6 dB per step, matching the gain
        // exp2(1 − position).
        QTest::newRow("volume default") << "TrackBardigaus" << 5 << "-24 dB";
        QTest::newRow("volume unity") << "TrackBardigaus" << 1 << "0 dB";
        QTest::newRow("key click") << "TrackBar11" << 2 << "-8.7 dB";
        QTest::newRow("key click off") << "TrackBar11" << 10 << QString::fromUtf8("-∞ dB");
        QTest::newRow("mixer volume") << "TrackBar13" << 3 << "70 %";
    }
    void trackbar_tooltips_say_the_value_in_the_listeners_units() {
        QFETCH(QString, bar);
        QFETCH(int, position);
        QFETCH(QString, tip);
        set_language_folders({KLANGSIEB_SOURCE_LANGUAGES});
        setlocale(nullptr, nullptr, "en_US.UTF-8");
        Program p;
        // Both band filters are centred on 700 Hz, so the width tips have a known centre.
        p.core->set_control(iir_band1_hz, 700, Origin::user);  // a CW tone
        p.core->set_control(fir_band1_hz, 700, Origin::user);  // the FIR band filter 1 on it, too
        auto* slider = p.options->findChild<QSlider*>(bar);
        QVERIFY(slider != nullptr);
        // setValue as a user move; the tooltip follows the value.
        slider->setValue(position);  // as the user would
        QCOMPARE(slider->toolTip(), tip);
        // Hovering shows it.
        p.options->show();
        // A ToolTip event on the shown slider must bring up the same text.
        QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), slider->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(slider, &hover);
        QCOMPARE(QToolTip::text(), tip);
        QToolTip::hideText();
    }

    // The numbers of a scale are what the tooltip says at the positions they stand for.
    void scales_read_what_the_bars_set_data() {
        QTest::addColumn<QString>("bar");
        QTest::addColumn<QStringList>("scale");
        QTest::addColumn<QList<int>>("positions");
        QTest::addColumn<QString>("format");
        QTest::newRow("IIR high-pass order")
            << "hpord" << QStringList{"Label18"} << QList<int>{1, 2, 3, 4, 5} << "Ordnung %1";
        QTest::newRow("IIR low-pass order")
            << "tpord" << QStringList{"Label19"} << QList<int>{1, 2, 3, 4, 5} << "Ordnung %1";
        QTest::newRow("FIR order") << "TrackBar7" << QStringList{"Label69"}
                                   << QList<int>{4, 5, 6, 7, 8, 9} << "Ordnung %1";
        QTest::newRow("noise level")
            << "rauschpegel" << QStringList{"Label36", "Label37", "Label38"}
            << QList<int>{0, 20, 40} << "%1 dB";
    }
    void scales_read_what_the_bars_set() {
        QFETCH(QString, bar);
        QFETCH(QStringList, scale);
        QFETCH(QList<int>, positions);
        QFETCH(QString, format);
        Program p;
        QStringList numbers;
        for (const QString& l : scale)
            numbers += p.options->findChild<QLabel*>(l)->text().split(' ', Qt::SkipEmptyParts);
        QCOMPARE(numbers.size(), positions.size());
        auto* slider = p.options->findChild<QSlider*>(bar);
        for (int i = 0; i < positions.size(); ++i) {
            slider->setValue(positions[i]);
            QString n = numbers[i];
            // Positive dB values carry a plus sign in the tooltip, so the scale's "20" is compared
            // as "+20 dB".
            if (format.endsWith("dB") && n.toInt() > 0) n = "+" + n;
            QCOMPARE(slider->toolTip(), format.arg(n));
        }
    }

    void dragging_a_bar_shows_its_value() {
        Program p;
        p.options->show();
        // The hum frequency bar runs from 10 to 1000 Hz; at the start its thumb is at the top, at
        // 10 Hz.
        auto* slider = p.options->findChild<QSlider*>("TrackBar6");  // hum frequency, 10..1000
        // The dialog must be on screen before mouse events can reach the slider.
        QVERIFY(QTest::qWaitForWindowExposed(p.options.get()));
        // Take the thumb at the top (10 Hz) and pull it down.
        QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 2, 5));
        QVERIFY(slider->isSliderDown());
        // A move with the left button held drags the thumb; no button changes state in this event.
        QMouseEvent move(QEvent::MouseMove, QPointF(slider->width() / 2, 40),
                         slider->mapToGlobal(QPointF(slider->width() / 2, 40)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &move);
        QVERIFY(slider->value() > 10);
        // During the drag the tooltip shows the value live.
        QCOMPARE(QToolTip::text(), QString::number(slider->value()) + " Hz");
        QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier,
                            QPoint(slider->width() / 2, 40));
        QToolTip::hideText();
    }

    void a_bandwidth_tooltip_follows_its_centre_and_the_absolute_box() {
        set_language_folders({KLANGSIEB_SOURCE_LANGUAGES});
        Program p;
        auto* width = p.options->findChild<QSlider*>("bf1breit");
        p.core->set_control(iir_band1_width, 5, Origin::user);
        p.core->set_control(iir_band1_hz, 2000, Origin::user);
        // Width 5 is 0.05 of a 2000 Hz centre: 100 Hz.
        QCOMPARE(width->toolTip(), QString("0.05 (100 Hz)"));
        auto* fir = p.options->findChild<QSlider*>("TrackBar3");
        p.core->set_control(fir_band1_hz, 1000, Origin::user);
        p.core->set_control(fir_band1_absolute_width_on, 1,
                            Origin::user);  // absolute: 10 Hz per step, position 10
        QCOMPARE(fir->toolTip(), QString::fromUtf8("±100 Hz (900–1100 Hz)"));
    }

    void volume_buttons_show_the_volume_in_db_for_a_moment() {
        Program p;
        const QRect line(130, 25, 110, 15);
        const QImage preset = p.window().copy(line);
        // A short interval, so the test waits only 50 ms for the volume text to go.
        p.form->volume_timer.setInterval(50);
        p.press_button(vol_minus);  // position 6: -30 dB
        const QImage soft = p.window().copy(line);
        QVERIFY(soft != preset);
        QVERIFY(p.ink(line) > 20);
        p.press_button(vol_plus);
        p.press_button(vol_plus);  // position 4: -18 dB
        QVERIFY(p.window().copy(line) != soft);
        // QTRY_COMPARE keeps processing events until the timer ends and the preset line returns.
        QTRY_COMPARE(p.window().copy(line), preset);
    }

    void choosing_the_same_memory_again_brings_back_its_name() {
        Program p;
        const SettingsModel& s = p.core->settings();
        auto* combo = p.options->findChild<QComboBox*>("Combotaste");
        auto* edit = p.options->findChild<QLineEdit*>("Edittaste");
        // Index 1 is memory 2, chosen as in the list.
        emit combo->activated(1);
        edit->clear();  // the name of the first start's example memory
        QTest::keyClicks(edit, "Abendband 40m");
        // "tastbeleg" is the store button.
        p.options->findChild<QPushButton*>("tastbeleg")->click();
        QCOMPARE(p.core->presets().name(2), std::string("Abendband 40m"));
        // The user types over the name, then chooses the same memory again.
        edit->clear();
        QTest::keyClicks(edit, "anders");
        QCOMPARE(s.text(key_text), std::string("anders"));
        // Choosing the same entry again, with no other entry between, replaces the typed text with
        // the stored name, in the box and in the model.
        emit combo->activated(1);
        QCOMPARE(edit->text(), QString("Abendband 40m"));
        QCOMPARE(s.text(key_text), std::string("Abendband 40m"));
    }

    // While the sound device is gone the LCD says so where the traces were, and names the
    // device; once blocks flow again the traces come back.
    void lcd_shows_a_failed_device_until_the_audio_flows() {
        Program p;
        p.device.capture_names = {"Receiver"};
        p.core->list_devices();
        p.form->on_display_tick();
        // The area of both trace panels; the pixel at the input panel's frame is black only while
        // traces are drawn.
        const QRect traces(31, 42, 309, 106);
        const QPoint frame(40, 50);  // the input panel's frame
        QCOMPARE(QColor(p.pixel(frame.x(), frame.y())), QColor(Qt::black));
        const auto t0 = StreamEngine::clock::now();
        p.device.lose();
        p.device.fail_capture = true;
        QVERIFY(p.check_devices(t0 + std::chrono::seconds(2)));
        // A failed capture device sets the capture fault and its three message lines.
        QCOMPARE(p.engine().fault(), StreamEngine::capture_fault);
        const std::vector<std::string> lines{"No sound", "Input \"Receiver\" failed",
                                             "Trying again every second"};
        QCOMPARE(p.engine().fault_message(), lines);
        p.form->on_display_tick();
        QVERIFY(QColor(p.pixel(frame.x(), frame.y())) != QColor(Qt::black));
        QVERIFY(p.ink(traces) > 100);
        // Back: reopened, and the message stays until a block has come through.
        p.device.fail_capture = false;
        QVERIFY(p.check_devices(t0 + std::chrono::seconds(4)));
        p.form->on_display_tick();
        QVERIFY(QColor(p.pixel(frame.x(), frame.y())) != QColor(Qt::black));
        // Only after a block has gone through does the check at five seconds clear the fault, and
        // the traces come back.
        p.device.play(7);
        QVERIFY(p.device.deliver(int16_t{0}));
        p.check_devices(t0 + std::chrono::seconds(5));
        QCOMPARE(p.engine().fault(), 0);
        p.form->on_display_tick();
        QCOMPARE(QColor(p.pixel(frame.x(), frame.y())), QColor(Qt::black));
    }

    // A repeated block shows as a mark beside the output icon for about a second.
    void glitch_mark_shows_for_a_second() {
        Program p;
        const QRect mark(307, 19, 11, 19);
        p.form->on_display_tick();
        QCOMPARE(p.ink(mark), 0);
        // The first block plays normally; then all queued blocks play, the queue runs dry and the
        // next delivery counts one repeat.
        p.device.play(7);
        QVERIFY(p.device.deliver(int16_t{0}));
        p.device.play(p.device.playback_queued());  // the queue runs dry
        QVERIFY(p.device.deliver(int16_t{0}));
        QCOMPARE(p.engine().repeats.load(), 1u);
        p.form->on_display_tick();
        QVERIFY(p.ink(mark) > 20);
        // Five display ticks after the repeat the mark is still drawn; two more and it is gone.
        for (int tick = 0; tick < 4; ++tick) p.form->on_display_tick();
        QVERIFY(p.ink(mark) > 20);
        p.form->on_display_tick();
        p.form->on_display_tick();
        QCOMPARE(p.ink(mark), 0);
    }

    void options_button_opens_the_dialog_below_the_panel() {
        Program p;
        p.form->move(100, 120);
        p.press_button(options_button);
        QVERIFY(p.options->isVisible());
        QVERIFY(!p.options->isModal());
        // The dialog opens at the panel's left edge, 186 pixels below its top, 2 more than the
        // panel's 184.
        QCOMPARE(p.options->pos(), QPoint(100, 120 + 186));
    }

    // The dialog opens where it fits on the screen at any scale factor: below the panel,
    // above it, or as low as it fits; on a screen smaller than the dialog it shrinks to the
    // screen. Logical pixels: a 1280x1024 screen at scale factor 2 is 640x512.
    void dialog_fits_the_screen_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("panel");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("scale 1, below the panel")
            << QRect(0, 0, 1280, 1024) << QRect(100, 120, 540, 184) << QRect(100, 306, 536, 362);
        // Below would end at 186 + 392 = 578, past 512, so it goes as low as it fits: 512 − 362 −
        // 30 = 120.
        QTest::newRow("scale 2, panel at the top: as low as it fits")
            << QRect(0, 0, 640, 512) << QRect(0, 0, 540, 184) << QRect(0, 120, 536, 362);
        // Above the panel: 420 − 2 − 362 − 30 = 26.
        QTest::newRow("scale 2, panel at the bottom: above it")
            << QRect(0, 0, 640, 512) << QRect(0, 420, 540, 184) << QRect(0, 26, 536, 362);
        // Moved in from the right edge: 640 − 536 = 104.
        QTest::newRow("scale 2, panel to the right: moved in")
            << QRect(0, 0, 640, 512) << QRect(300, 0, 540, 184) << QRect(104, 120, 536, 362);
        // Shrunk to the screen: width 426, height 341 − 30 = 311.
        QTest::newRow("scale 3 on 1024 pixels: shrunk to the screen")
            << QRect(0, 0, 426, 341) << QRect(0, 0, 540, 184) << QRect(0, 0, 426, 311);
        // A taskbar takes the top 40 pixels; below the panel at y 186 still fits.
        QTest::newRow("a panel beside a taskbar")
            << QRect(0, 40, 1280, 984) << QRect(0, 0, 540, 184) << QRect(0, 186, 536, 362);
    }
    void dialog_fits_the_screen() {
        QFETCH(QRect, available);
        QFETCH(QRect, panel);
        QFETCH(QRect, expected);
        const QMargins frame(0, 30, 0, 0);
        // dialog_place is computed from the rectangles alone, so each screen size can be tried
        // without a real screen.
        const QRect r = dialog_place(available, panel, OptionsDialog::pages_size, frame);
        QCOMPARE(r, expected);
        const QRect outer(r.topLeft(), r.size().grownBy(frame));
        // The page rectangle grown by the title bar must lie inside the available area.
        QVERIFY(available.contains(outer));
    }

    // Shrunk, the dialog scrolls its pages; with room, it shows them whole without a scroll bar.
    void dialog_scrolls_where_it_must() {
        Program p;
        // A 426×341 screen, smaller than the pages: the dialog shrinks, and both scroll bars
        // appear.
        p.options->open_beside(QRect(0, 0, 540, 184), QRect(0, 0, 426, 341));
        QApplication::processEvents();
        QVERIFY(p.options->height() <= 341);
        QVERIFY(p.options->width() <= 426);
        QVERIFY(p.options->scroll_area()->verticalScrollBar()->isVisible());
        QVERIFY(p.options->scroll_area()->horizontalScrollBar()->isVisible());
        p.options->open_beside(QRect(0, 0, 540, 184), QRect(0, 0, 1280, 1024));
        QApplication::processEvents();
        // With room, the dialog is exactly the pages' size.
        QCOMPARE(p.options->size(), OptionsDialog::pages_size);
        QVERIFY(!p.options->scroll_area()->verticalScrollBar()->isVisible());
        QVERIFY(!p.options->scroll_area()->horizontalScrollBar()->isVisible());
    }

    // The panel ticks, redraws its status column and rebuilds stages while an audio thread
    // runs blocks, as in the program. Built with ThreadSanitizer this shows that the window
    // reads nothing the audio thread writes without synchronisation.
    void display_runs_beside_the_audio_thread() {
        Program p;
        ProgramCore& k = *p.core;
        // Several stages are switched on, so the rebuilds below have more to replace while blocks
        // run.
        for (auto [id, v] : {std::pair{iir_highpass_on, 1},
                             {iir_band1_on, 1},
                             {shift_on, 1},
                             {click_remover_on, 1},
                             {hum_mode, 1}})
            k.set_control(id, v);
        std::atomic<bool> stop{false};
        std::atomic<long> blocks{0};
        double last[block_size];
        // The audio thread runs blocks without pause; `last` ends as the final block it filtered.
        std::thread audio([&] {
            for (long n = 0; !stop.load(); ++n) {
                for (int i = 0; i < block_size; ++i)
                    last[i] = static_cast<double>(std::lround(
                        9000.0 * std::sin(0.3 * static_cast<double>(n * block_size + i))));
                k.filter_block(last);
                blocks.fetch_add(1);
            }
        });
        // Each round changes views, rebuilds with a new high-pass frequency, steps the shift,
        // redraws, then waits for at least one new block, so each round overlaps a block of the
        // audio thread.
        for (int round = 0; round < 30; ++round) {
            k.set_view_mode(round % 3);
            k.set_filter_view(round % 3);
            k.set_control(iir_highpass_hz, 100 + 10 * round);
            k.click_control(shift_step_1, 1);
            p.form->on_display_tick();
            const long seen = blocks.load();
            while (blocks.load() < seen + 1) std::this_thread::yield();
        }
        stop = true;
        // join() makes the thread's last writes visible before the check below.
        audio.join();
        // Once the audio rests, the display shows the last block whole.
        p.form->on_display_tick();
        const SpectrumAnalyser& d = p.form->display_data();
        // The display copies the last input block whole, value for value.
        for (int i = 0; i < block_size; ++i) QCOMPARE(d.input_snapshot[i], double(last[i]));
    }

  private:
    // The empty language folder for init(); it lives as long as the test object.
    QTemporaryDir no_languages;
};

// QTEST_MAIN makes the QApplication and runs each private slot, init() before each one; the moc
// include is needed because the Q_OBJECT class is defined in this file.
QTEST_MAIN(PanelTest)
#include "test_panel.moc"

/*
 * Holds the panel's texts, starting from the built-in German strings; a language file replaces
 * single rows through set_text().
 */
#include "settings/panel_texts.h"

#include <utility>

namespace ks {

namespace {

// German, as the options dialog's built-in texts are; english.lng translates them.
constexpr std::array<const char*, panel_text_count> builtin = {
    "Speicher %1: %2 (Klick ruft ihn ab; speichern im Optionsfenster)",
    "Speicher %1 (Klick ruft ihn ab; speichern im Optionsfenster)",
    "Anzeige: Signalverlauf, Spektrum oder S/N und Pegel (Klick: die nächste)",
    "Statusspalte: IIR-, FIR- oder die übrigen Filter (Klick: die nächste)",
    "DSP aus: keine Filterung, der Ausgang stumm (nochmals klicken zum Filtern)",
    "Lautstärke 6 dB lauter",
    "Lautstärke 6 dB leiser",
    "Stummschaltung ein oder aus",
    "Programm beenden; die Einstellungen werden gespeichert",
    "Optionen: alle Filtereinstellungen, die Speicher, die Soundkarte",
    "Lautst.",
    "Spitze",
    "Effektiv",
    "Dynamik",
    "Kein Ton",
    "Eingang %1 ausgefallen",
    "Ausgang %1 ausgefallen",
    "Neuer Versuch jede Sekunde",
};

}  // namespace

PanelTexts::PanelTexts() {
    // builtin must list its strings in PanelText order, since row i of it becomes text i.
    for (size_t i = 0; i < texts_.size(); ++i) texts_[i] = builtin[i];
}

void PanelTexts::set_text(int row, std::string text) {
    // row counts from 0 as PanelText does; anything outside 0 to panel_text_count - 1 is dropped
    // without a note, and the text stays.
    if (row >= 0 && row < panel_text_count) texts_[static_cast<size_t>(row)] = std::move(text);
}

}  // namespace ks

// The readable settings of the tools: the keys of the control table as --set takes them. Each
// key stands for a control of the options dialog (its legacy name, which --set still takes as
// it always did), for the frequency shift, or for a row of the settings file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/control_table.h"

namespace ks {

class ProgramCore;

// The name of a key or control nearest to a mistyped one, or "" when none is near.
std::string nearest_name(std::string_view name);

// Sets a key from the text of its value. A value beyond the range is limited to it, as the
// dialog would, with a line in notes. Returns a one-line reason when the value has the wrong
// form or can be read two ways, or "" when it was taken.
std::string set_key(ProgramCore& k, const ControlRow& key, std::string_view value,
                    std::vector<std::string>& notes);

// The value of a key as it stands, in the form set_key takes.
std::string key_value(ProgramCore& k, const ControlRow& key);
// The legacy names the key sets.
std::string key_legacy(const ControlRow& key);

}  // namespace ks

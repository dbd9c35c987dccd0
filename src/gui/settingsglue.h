// The operations of the presets, language-file and mixer units that the windows call.
// STUB (settingsglue_stub.cpp) until settings/inifile, settings/lngfile and the mixer views
// are merged: presets live in memory only and nothing is read from or written to disk.
#pragma once

#include <string>

namespace ks {

class klangcore;

void mixviewsinit(klangcore& k);
void lngload(klangcore& k);
void configload(klangcore& k, int storageclass);
void configsave(klangcore& k);
void presetrecall(klangcore& k, int n);
void presetstore(klangcore& k, int n, const std::string& name);
std::string presetname(klangcore& k, int n);
void button3click(klangcore& k);
// True once the real units are in; tests of the files skip themselves until then.
bool settingsfiles();

}  // namespace ks

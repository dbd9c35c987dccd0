// The program's core: settings, view state, chain, engine, mixer and presets, and the
// change handler that rebuilds the stages. The windows reach everything through this.
#pragma once

#include "audio/mixer.h"
#include "audio/waveiounit.h"
#include "settings/inifile.h"
#include "settings/optionen.h"
#include "settings/viewstate.h"

namespace ks {

// What the core asks of the windows. Main thread; each call does nothing until a window
// installs its own.
class tdisplayhooks {
  public:
    virtual ~tdisplayhooks() = default;
    virtual void drawstatusicons() {}
    virtual void drawstatusvalues() {}
    virtual void oberflupdate() {}
};

class klangcore {
  public:
    klangcore();
    klangcore(const klangcore&) = delete;
    klangcore& operator=(const klangcore&) = delete;

    // Rebuilds every stage under the chain lock, in the fixed order, and redraws the
    // status column; sender is the component whose change fired it, or -1.
    void filtmodusupdate(int sender);

    void sethooks(tdisplayhooks* h) { hooks_ = h != nullptr ? h : &nohooks_; }
    tdisplayhooks& hooks() { return *hooks_; }

    tsettings settings;
    tviewstate view;
    tchain chain{settings, view};
    tengine engine{chain, settings};
    tmixercontrol mixer{settings, engine.nametable};
    tpresets presets;

    // Rebuilds done so far, for tests that count them.
    int rebuilds = 0;

  private:
    tdisplayhooks nohooks_;
    tdisplayhooks* hooks_ = &nohooks_;
};

}  // namespace ks

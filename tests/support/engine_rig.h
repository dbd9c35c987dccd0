// A processing chain and a stream engine on a simulated device, built as the core builds them,
// with the volume and click track bars' gains handed in as the controller hands them.
#pragma once

#include "audio/processing_chain.h"
#include "audio/stream_engine.h"
#include "settings/control_table.h"
#include "settings/settings_model.h"
#include "settings/view_state.h"
#include "support/simulated_device.h"

namespace ks {

struct EngineRig {
    EngineRig() { engine.set_device(&dev); }

    // The track bars' present positions made the engine's gains, with its mute and bypass.
    void update_gains() {
        engine.set_levels(output_gain(settings.pos(output_attenuation)),
                          click_gain(settings.pos(click_volume)));
        engine.update_gains();
    }
    // The gains made current, then the devices 0 and 0 opened and the audio started.
    void start() {
        update_gains();
        engine.start_audio(0, 0, false);
    }

    SettingsModel settings;  // only the track bars' positions are read
    ViewState view;
    ProcessingChain chain{view};
    StreamEngine engine{chain};
    SimulatedDevice dev;
};

}  // namespace ks

// The click remover's parameters as the dialog's controls set them.
#pragma once

#include "filters/click_remover.h"

namespace ks {

class SettingsModel;

ClickRemoverParameters click_remover_parameters(const SettingsModel& s);

inline ClickRemoverParameters parameters_for(const ClickRemover&, const SettingsModel& s, double) {
    return click_remover_parameters(s);
}

}  // namespace ks

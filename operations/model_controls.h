// The window's side of the model table: the profile of the model in the model box, and the
// radio buttons of the input and output modes by mode value, in the order they are read.
#pragma once

#include <QLineEdit>
#include <QRadioButton>
#include <QStringView>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/ui/main_form_ui.h"
#include "device/model_profile.h"

struct ModeButton {
  int32_t mode;
  QRadioButton* MainFormUi::*button;
};

inline constexpr ModeButton kInputModeButtons[] = {
    {InputMode::Handle, &MainFormUi::rb_in0},
    {InputMode::GearLever, &MainFormUi::rb_in2},
};

inline constexpr ModeButton kOutputModeButtons[] = {
    {OutputMode::ServoSteering, &MainFormUi::rb_out0},
    {OutputMode::Tank, &MainFormUi::rb_out1},
    {OutputMode::TankNoRotation, &MainFormUi::rb_out2},
};

// Checks the button of `mode`; a value that is no mode leaves the buttons as they were.
inline void checkModeButton(MainFormUi& ui, std::span<const ModeButton> buttons, int mode) {
  for (const ModeButton& entry : buttons) {
    if (entry.mode == mode) {
      (ui.*entry.button)->setChecked(true);
      return;
    }
  }
}

// The mode of the first checked button, if any is checked.
inline const ModeButton* checkedModeButton(const MainFormUi& ui,
                                           std::span<const ModeButton> buttons) {
  for (const ModeButton& entry : buttons) {
    if ((ui.*entry.button)->isChecked()) return &entry;
  }
  return nullptr;
}

// The profile of the model id in the model box, which decides what is read and written.
inline const ModelProfile& modelBoxProfile(const MainFormUi& ui) {
  const QString id = ui.txbModel->text();
  const QStringView view(id);
  return modelProfile(std::u16string_view(view.utf16(), static_cast<size_t>(view.size())));
}

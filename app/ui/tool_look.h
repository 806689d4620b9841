// What the application as a whole looks like and speaks: its style and Qt's own texts.
#pragma once

class QCoreApplication;
class QStyle;

// Fusion (the same flat look on every platform), with a keyboard focus indicator that stands
// out against the window's grey and the dark fields: Fusion's own, a pale blue tint, is about
// 1.2:1 there. The caller owns the result (QApplication::setStyle takes it).
QStyle* createToolStyle();

// The focus indicator's colour: 7.5:1 against the window's RGB(65, 65, 65), 9.5:1 against the
// dark fields' RGB(50, 50, 50) and 3.2:1 against the model box's unfocused RGB(122, 122, 122)
// border that it replaces.
struct FocusColour {
  static constexpr int kRed = 255;
  static constexpr int kGreen = 220;
  static constexpr int kBlue = 0;
};

// Installs Qt's own Chinese texts (qtbase_zh_CN: the text fields' context menus, standard
// dialogs) into `application`, whatever the system's language: every other text of the window
// is Chinese too. Looked for beside the program (translations/, as the Windows package ships
// it), then in Qt's translations folder (Debian's qt6-translations-l10n). Returns whether it
// was found; without it Qt's texts stay English.
bool installQtTranslations(QCoreApplication& application);

// Device discovery: the device path list follows the serial devices that the library reports.
#include <QString>
#include <QStringList>
#include <cstdint>

#include "app/main_form.h"
#include "device/library_guards.h"
#include "operations/library_failure.h"

void MainForm::timerDeviceScan_Tick() {
  try {
    DeviceListRef list(VZSerial::GetDeviceList());
    // The entries change only once the library has answered, so a failing enumeration leaves
    // the list as it was. The count is asked again before every step.
    QStringList paths;
    // What the library knows about each port, for the entry's tooltip (read from the entry,
    // no device call).
    QStringList notes;
    try {
      for (int64_t i = 0; list && i < list->Count(); ++i) {
        VZString* entry = list->At(i);
        paths << VZStringToString(entry);
        notes << (entry != nullptr ? QString::fromUtf8(entry->GetNote()) : QString());
      }
    } catch (...) {
      // A failure while the entries are taken leaves the entries taken so far.
      cobDevPath->replaceEntries(paths, notes);
      throw;
    }
    cobDevPath->replaceEntries(paths, notes);
    // The strings taken with At go with the list.
    list.Release();
  } catch (VZException* raised) {
    // The real library never raises here; a failure that does come must not escape into the
    // toolkit's event dispatch, so it is shown on the message line like any other.
    ExceptionRef failure(raised);
    showAndRelease(*this, failure);
  }
}

// Reporting and releasing a VZException inside an event handler. A handler must not let a
// library failure escape into the toolkit's event dispatch, so a failure raised by the release
// itself is handled here too.
#pragma once

#include "app/main_form.h"
#include "device/library_guards.h"

// Releases `failure` now. A VZException raised by the release goes to the message line and is
// released by its own guard; should that last release fail as well, the failure is dropped, as
// there is nothing left to report it to.
inline void releaseReportingFailure(MainForm& form, ExceptionRef& failure) {
  try {
    failure.Release();
  } catch (VZException* raised) {
    const ExceptionRef releaseFailure(raised);
    form.setErrorMessage(form.VZStringToString(releaseFailure->GetMsg()));
  }
}

// Shows the failure's message on the message line, then releases it as above.
inline void showAndRelease(MainForm& form, ExceptionRef& failure) {
  form.setErrorMessage(form.VZStringToString(failure->GetMsg()));
  releaseReportingFailure(form, failure);
}

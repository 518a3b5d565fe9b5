#pragma once
// The launcher's message box.
#include <string>

namespace kvr {

// Shows a message box with `strText`, caption `strCaption`, one OK button and
// the warning icon, and waits until the user closes it. false when no box
// could be shown (no usable display, or a build without widgets).
bool ShowWarningMessageBox(const std::string& strCaption, const std::string& strText);

}  // namespace kvr

#include "core/launcher/message_box.h"

namespace kvr {

// Built without widgets: there is no box to show.
bool ShowWarningMessageBox(const std::string&, const std::string&) {
    return false;
}

}  // namespace kvr

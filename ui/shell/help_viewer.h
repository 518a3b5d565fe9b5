#pragma once
// The program's help: short HTML topics by number (":/help/<n>.html"),
// shown in a help window of our own.
#include <functional>

class QWidget;

namespace kvr {

// Shows topic nTopic in the help window (created on first use, reused and
// brought to the front later). When the topic cannot be shown the user is
// told "Failed to launch help." and the result is false.
bool ShowHelpTopic(int nTopic, QWidget* pParent);

// True when the program has topic nTopic.
bool HasHelpTopic(int nTopic);

// Closes the help window if it is open.
void CloseHelp();

// Tests watch help requests instead of opening the window: the hook gets
// the topic and answers whether it could be shown.
void SetHelpHook(std::function<bool(int)> hook);

}  // namespace kvr

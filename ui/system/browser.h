#pragma once
// Opening web pages in the user's browser, and the link colours.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>

namespace kvr {

struct BrowserCommand {
    std::string strProgram;
    std::vector<std::string> args;  // the URL is always the last, a word of its own
};

// Turns a browser command line into a program and its arguments for `url`:
// the command line is cut at "\"%1\"" (or, without it, at "%1"), the rest is
// split into words (double quotes group) and the URL is appended as one
// more argument. No shell is involved. Empty when no program is left.
std::optional<BrowserCommand> BuildBrowserCommand(const std::string& commandLine, const std::string& url);

// Asks the desktop to open `url` (QDesktopServices); true when it accepted.
bool ShellOpen(const std::string& url);

// Opens `url`: the desktop first, then the command line of $BROWSER (first
// entry of its ":" list). Shows the wait cursor and keeps it for nWaitMs
// (user input is held back meanwhile, windows still repaint), so that the
// browser can come up. True when a launch succeeded.
bool OpenUrl(const std::string& url, int nWaitMs);

// Tests replace the desktop and the program start (return true = started).
void SetShellOpenHook(std::function<bool(const std::string&)> hook);
void SetProgramStartHook(std::function<bool(const BrowserCommand&)> hook);

// A colour written "R,G,B" (decimal parts); `fallback` for any other form.
// Each part is read like atoi without sign (leading blanks, digits up to the
// first other character, empty = 0) and cut to its low 8 bits. Texts of 80
// bytes or more are refused.
QColor ParseAnchorColor(const std::string& value, const QColor& fallback);

// The link colour named by a browser setting ("Anchor Color", "Anchor Color
// Hover", "Anchor Color Visited"), read from the [browser] section of the
// settings file (anchor_color, anchor_color_hover, anchor_color_visited).
QColor ReadAnchorColor(const std::string& valueName, const QColor& fallback);

}  // namespace kvr

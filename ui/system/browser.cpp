/*
 * Opens web pages through the desktop or, failing that, through a program started directly, and
 * reads link colours from the settings. OpenUrl ties the launch half together: it tries the
 * desktop, then builds and starts a command, then holds input back for a while. Both launch steps
 * first look for a replacement function, and an empty one means the real call is made. The colour
 * half turns a setting's name into a key and parses the text found there.
 */
#include "ui/system/browser.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include "ui/system/app_settings.h"

namespace kvr {

namespace {

// The function lives in a local static and is handed out by reference, so the setter below assigns
// to the same object that ShellOpen tests.
std::function<bool(const std::string&)>& ShellHook() {
    static std::function<bool(const std::string&)> hook;
    return hook;
}

std::function<bool(const BrowserCommand&)>& StartHook() {
    static std::function<bool(const BrowserCommand&)> hook;
    return hook;
}

bool StartProgram(const BrowserCommand& command) {
    if (StartHook()) return StartHook()(command);
    QStringList args;
    for (const auto& a : command.args) args << QString::fromStdString(a);
    return QProcess::startDetached(QString::fromStdString(command.strProgram), args);
}

// atoi without sign: leading blanks, then digits; wraps like the C code
// (only the low 8 bits are used).
unsigned PartValue(const std::string& part) {
    size_t i = 0;
    while (i < part.size() && (part[i] == ' ' || part[i] == '\t' || part[i] == '\n' || part[i] == '\r' ||
                               part[i] == '\v' || part[i] == '\f'))
        ++i;
    unsigned value = 0;
    // Unsigned overflow wraps modulo a power of two, so the low 8 bits stay right however many
    // digits follow: "300" gives 44. A sign stops the loop at once, so "-5" gives 0.
    for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) value = value * 10u + unsigned(part[i] - '0');
    return value & 0xFFu;
}

}  // namespace

std::optional<BrowserCommand> BuildBrowserCommand(const std::string& commandLine, const std::string& url) {
    std::string cut = commandLine;
    // The quoted form is looked for first so that its opening quote goes too; cutting at the bare
    // %1 would leave that quote unbalanced. Whatever follows the placeholder is dropped as well:
    // prog -n "%1" -x becomes prog -n.
    size_t pos = cut.find("\"%1\"");
    if (pos == std::string::npos) pos = cut.find("%1");
    if (pos != std::string::npos) cut.erase(pos);
    const QStringList words = QProcess::splitCommand(QString::fromStdString(cut));
    if (words.isEmpty() || words.front().isEmpty()) return std::nullopt;
    BrowserCommand command;
    command.strProgram = words.front().toStdString();
    for (qsizetype i = 1; i < words.size(); ++i) command.args.push_back(words[i].toStdString());
    // Added after the split, so blanks or quotes in the URL cannot turn it into several arguments.
    command.args.push_back(url);
    return command;
}

bool ShellOpen(const std::string& url) {
    if (ShellHook()) return ShellHook()(url);
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

bool OpenUrl(const std::string& url, int nWaitMs) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool bLaunched = ShellOpen(url);
    if (!bLaunched) {
        std::string browser = qEnvironmentVariable("BROWSER").toStdString();
        // "a:b" leaves "a". An unset variable or a leading colon leaves nothing, and
        // BuildBrowserCommand then returns no command.
        if (size_t colon = browser.find(':'); colon != std::string::npos) browser.erase(colon);
        if (auto command = BuildBrowserCommand(browser, url)) bLaunched = StartProgram(*command);
    }
    if (nWaitMs > 0) {
        // Hold the user's input back while the browser comes up; windows
        // keep repainting.
        QEventLoop loop;
        // Started before exec, which returns only once the timer has made the loop quit.
        QTimer::singleShot(nWaitMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    QApplication::restoreOverrideCursor();
    return bLaunched;
}

void SetShellOpenHook(std::function<bool(const std::string&)> hook) { ShellHook() = std::move(hook); }
void SetProgramStartHook(std::function<bool(const BrowserCommand&)> hook) { StartHook() = std::move(hook); }

QColor ParseAnchorColor(const std::string& value, const QColor& fallback) {
    if (value.size() >= 80) return fallback;
    const size_t first = value.find(',');
    if (first == std::string::npos || first == 0) return fallback;
    const size_t second = value.find(',', first + 1);
    if (second == std::string::npos || second == first + 1) return fallback;
    // Exactly two commas are accepted. The first two parts must not be empty, but the last may be:
    // "1,2," gives 1, 2, 0, while ",2,3" gives the fallback.
    if (value.find(',', second + 1) != std::string::npos) return fallback;
    return QColor(int(PartValue(value.substr(0, first))), int(PartValue(value.substr(first + 1, second - first - 1))),
                  int(PartValue(value.substr(second + 1))));
}

QColor ReadAnchorColor(const std::string& valueName, const QColor& fallback) {
    std::string key = "browser.";
    // "Anchor Color Hover" becomes browser.anchor_color_hover.
    for (char c : valueName) key += c == ' ' ? '_' : char(std::tolower(static_cast<unsigned char>(c)));
    const auto& raw = AppSettings().raw;
    auto it = raw.find(key);
    if (it == raw.end()) return fallback;
    return ParseAnchorColor(it->second, fallback);
}

}  // namespace kvr

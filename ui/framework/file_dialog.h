#pragma once
// The file-save dialog, with a seam for tests.
#include <functional>
#include <string>

#include <QStringList>

class QWidget;

namespace kvr {

struct CFileDialogRequest {
    std::string strTitle;        // empty: the desktop's "Save As"
    std::string strDefaultExt;   // "txt": added to a name typed without one
    std::string strFileName;     // initial name, may be empty
    // Filter in the "Name|pattern|Name|pattern||" form, e.g.
    // "Report Files (*.txt)|*.txt|All Files (*.*)|*.*||".
    std::string strFilter;
    bool bOverwritePrompt = true;  // ask before an existing file is replaced
    bool bOpen = false;            // set by GetOpenFileName: a file to read
};

// Shows the save dialog modally; the chosen path, or "" when cancelled.
std::string GetSaveFileName(QWidget* pParent, const CFileDialogRequest& request);
// The desktop's open dialog for one existing file; empty when cancelled.
// Tests answer it with the same hook (the request then has bOpen set).
std::string GetOpenFileName(QWidget* pParent, const CFileDialogRequest& request);

// Tests answer the dialog before it opens: the hook gets the request and
// returns the path ("" = cancelled); an empty function restores the dialog.
using FileDialogHook = std::function<std::string(const CFileDialogRequest&)>;
void SetFileDialogHook(FileDialogHook hook);

// The filter as the dialog takes it: one "Name (pattern)" entry per pair.
QStringList FileDialogFilters(const std::string& filter);

}  // namespace kvr

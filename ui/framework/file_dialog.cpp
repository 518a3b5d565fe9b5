/*
 * Runs modal save and open dialogs from one request structure and returns the chosen path, or an
 * empty string when cancelled. Both functions first ask the hook shared across the process, and
 * build a QFileDialog only when none is set. The request's filter string is turned into Qt name
 * filters on the way.
 */
#include "ui/framework/file_dialog.h"

#include <QFileDialog>

namespace kvr {

namespace {
FileDialogHook& Hook() {
    static FileDialogHook hook;
    return hook;
}
}  // namespace

void SetFileDialogHook(FileDialogHook hook) { Hook() = std::move(hook); }

QStringList FileDialogFilters(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList out;
    // Parts are read in pairs until one is empty: "Text|*.a;*.b||" splits into "Text", "*.a;*.b",
    // "" and "", so the pair at 0 gives "Text (*.a *.b)" and the pair at 2 ends the loop.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString name = parts[i].trimmed();
        const QString pattern = parts[i + 1].trimmed();
        if (name.isEmpty() || pattern.isEmpty()) break;
        // Qt reads the patterns from the parentheses: "Name (a;b)" -> "Name (a b)".
        QString patterns = pattern;
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // A name that already has a parenthesis is kept whole, and its separate pattern is then
        // unused.
        out << (name.contains(QLatin1Char('(')) ? name : name + QStringLiteral(" (%1)").arg(patterns));
    }
    return out;
}

std::string GetSaveFileName(QWidget* pParent, const CFileDialogRequest& request) {
    if (Hook()) return Hook()(request);
    QFileDialog dialog(pParent, QString::fromStdString(request.strTitle));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = FileDialogFilters(request.strFilter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!request.strDefaultExt.empty()) dialog.setDefaultSuffix(QString::fromStdString(request.strDefaultExt));
    if (!request.strFileName.empty()) dialog.selectFile(QString::fromStdString(request.strFileName));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.bOverwritePrompt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

std::string GetOpenFileName(QWidget* pParent, const CFileDialogRequest& request) {
    // Works on a copy because the request is const and the hook must see bOpen set.
    CFileDialogRequest open = request;
    open.bOpen = true;
    if (Hook()) return Hook()(open);
    QFileDialog dialog(pParent, QString::fromStdString(request.strTitle));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QStringList filters = FileDialogFilters(request.strFilter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

}  // namespace kvr

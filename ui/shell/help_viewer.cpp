/*
 * Shows numbered help topics from the program's resources in one reusable window. ShowHelpTopic
 * asks the hook if one is installed; otherwise it checks that the topic exists, then creates or
 * reuses the window and brings it to the front. Closing the window deletes it, which clears the
 * guarded pointer, so the next request builds a new one.
 */
#include "ui/shell/help_viewer.h"

#include <QDialog>
#include <QFile>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "core/common/string_table.h"
#include "ui/framework/dialog.h"
#include "ui/framework/image_resources.h"
#include "ui/system/browser.h"

namespace kvr {

namespace {

std::function<bool(int)>& Hook() {
    static std::function<bool(int)> hook;
    return hook;
}

QString TopicPath(int nTopic) { return QStringLiteral(":/help/%1.html").arg(nTopic); }

class CHelpWindow : public QDialog {
public:
    explicit CHelpWindow(QWidget* pParent) : QDialog(pParent) {
        setObjectName(QStringLiteral("HelpWindow"));
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        setWindowIcon(LoadResourceIcon("icon1"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_pBrowser = new QTextBrowser(this);
        // The browser then only reports clicks, and the handler below decides where a link goes.
        m_pBrowser->setOpenLinks(false);
        m_pBrowser->setSearchPaths({QStringLiteral(":/help"), QStringLiteral(":/images")});
        connect(m_pBrowser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
            // Topic links ("300.html") stay in the window; web links go to
            // the browser.
            if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
                ShellOpen(url.toString().toStdString());
                return;
            }
            // Only the file name of the link is used: "topics/300.html" opens qrc:/help/300.html.
            m_pBrowser->setSource(QUrl(QStringLiteral("qrc:/help/") + url.fileName()));
            setWindowTitle(m_pBrowser->documentTitle());
        });
        layout->addWidget(m_pBrowser);
        resize(520, 600);
    }

    void ShowTopic(int nTopic) {
        // Topic 300 has the path ":/help/300.html", which becomes the address
        // "qrc:/help/300.html". The page must be loaded before its title is read below.
        m_pBrowser->setSource(QUrl(QStringLiteral("qrc") + TopicPath(nTopic)));
        setWindowTitle(m_pBrowser->documentTitle().isEmpty()
                           ? QString::fromStdString(std::string(Str<10>()))
                           : m_pBrowser->documentTitle() + QStringLiteral(" - ") +
                                 QString::fromStdString(std::string(Str<10>())));
    }

    QTextBrowser* m_pBrowser;
};

QPointer<CHelpWindow>& Window() {
    static QPointer<CHelpWindow> window;
    return window;
}

}  // namespace

bool HasHelpTopic(int nTopic) { return QFile::exists(TopicPath(nTopic)); }

bool ShowHelpTopic(int nTopic, QWidget* pParent) {
    bool bShown = false;
    if (Hook()) {
        bShown = Hook()(nTopic);
    } else if (HasHelpTopic(nTopic)) {
        // The parent counts only when the window is created; an open window keeps the parent it
        // has.
        if (!Window()) Window() = new CHelpWindow(pParent);
        Window()->ShowTopic(nTopic);
        Window()->show();
        Window()->raise();
        Window()->activateWindow();
        bShown = true;
    }
    // Reached for a missing topic and also when the hook answers false, so a hook that declines
    // still brings up the message box.
    if (!bShown) MessageBox(pParent, {LoadString(61703), std::string(Str<10>()), MessageIcon::Error, MB_OK});
    return bShown;
}

void CloseHelp() {
    if (Window()) Window()->close();
}

void SetHelpHook(std::function<bool(int)> hook) { Hook() = std::move(hook); }

}  // namespace kvr

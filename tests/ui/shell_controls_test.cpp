// Controls of the wizard: pictures with a transparent colour, the link, the
// edit fields, link colours and the browser command, dialog templates.
#include <cmath>

#include <QAbstractButton>
#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QtTest>

#include "ui/controls/dib.h"
#include "ui/controls/edit_controls.h"
#include "ui/controls/hyperlink.h"
#include "ui/framework/dialog_template.h"
#include "ui/framework/window_message.h"
#include "ui/system/browser.h"
#include "ui/system/os_version.h"
#include "ui/system/single_instance.h"

using namespace kvr;

namespace {

// Collects the window messages that reach a widget.
class CMessageSpy : public QObject {
public:
    // The spy takes no ownership of the widget. Qt drops an event filter object when that object
    // is destroyed, so a spy declared after its widget may be destroyed first.
    explicit CMessageSpy(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        // From(e) gives null for an event that carries no window message, so paint, focus and
        // mouse events are not recorded. Of a message only the number and wParam are kept.
        if (const CWindowMessage* m = CWindowMessage::From(e)) m_messages.push_back({m->Message(), m->WParam()});
        // False lets the event go on to the widget, so spying does not change how the widget
        // reacts.
        return false;
    }
    // Messages in order of arrival: first is the message number, second its wParam.
    std::vector<std::pair<unsigned, WPARAM>> m_messages;
};

// Makes a 4x4 picture that is all background except for (1, 1) and (2, 2). The corners are
// therefore background, which is what taking the transparent colour from pixel (0, 0) relies on,
// and so is (2, 1), which the centring test uses to notice a picture that is shifted by one
// column.
QImage Picture(QRgb background, QRgb centre) {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(background);
    image.setPixel(1, 1, centre);
    image.setPixel(2, 2, centre);
    return image;
}

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data only fills the table of rows,
// and the slot of the same name without the suffix then runs once per row and reads the row with
// QFETCH. Widgets and controls are locals, so a test builds its own. The application palette, the
// two browser hooks and the BROWSER variable belong to the whole process: a test that changes them
// resets them at its end, because later tests would otherwise see the change.
class ShellControlsTest : public QObject {
    Q_OBJECT
private slots:
    // --- pictures -----------------------------------------------------------
    void transparentColourIsLeftOut() {
        CDib dib;
        QVERIFY(dib.Attach(Picture(qRgb(255, 0, 255), qRgb(0, 0, 255))));
        // The colour is read from the attached picture, so Attach has to come first. Pixel (0, 0)
        // holds magenta here, which becomes the transparent colour.
        dib.SetTransparentColorFromPixel(0, 0);
        QVERIFY(dib.IsTransparent());
        QCOMPARE(dib.GetTransparentColor(), qRgb(255, 0, 255));
        // The mask is an indexed image in which 1 marks a pixel to leave out and 0 one to draw:
        // the magenta corner gives 1, the blue pixel (1, 1) gives 0.
        const QImage mask = CreateMask(dib);
        QCOMPARE(mask.pixelIndex(0, 0), 1);
        QCOMPARE(mask.pixelIndex(1, 1), 0);

        QImage target(4, 4, QImage::Format_ARGB32);
        target.fill(qRgb(0, 128, 0));
        QPainter painter(&target);
        // With both pointers null the 4x4 picture lands on the 4x4 target pixel for pixel, so the
        // same coordinates can be used to check both.
        QVERIFY(DrawDib(painter, dib, nullptr, nullptr));
        painter.end();
        QCOMPARE(target.pixel(0, 0), qRgb(0, 128, 0));  // the target shows through
        QCOMPARE(target.pixel(3, 0), qRgb(0, 128, 0));
        QCOMPARE(target.pixel(1, 1), qRgb(0, 0, 255));  // the picture elsewhere
        QCOMPARE(target.pixel(2, 2), qRgb(0, 0, 255));

        // Without transparency it is a plain copy.
        CDib plain;
        plain.Attach(Picture(qRgb(255, 0, 255), qRgb(0, 0, 255)));
        QImage target2(4, 4, QImage::Format_ARGB32);
        target2.fill(qRgb(0, 128, 0));
        QPainter painter2(&target2);
        DrawDib(painter2, plain, nullptr, nullptr);
        painter2.end();
        // No transparent colour was set on this one, so the magenta background overwrites the
        // green.
        QCOMPARE(target2.pixel(0, 0), qRgb(255, 0, 255));
    }

    // The transparent colour belongs to the control once a picture has brought one along: a later
    // picture without its own inherits it. The order of the SetDib calls is therefore the point of
    // this test.
    void dibStaticKeepsItsTransparency() {
        QLabel label;
        label.resize(4, 4);
        CDibStatic picture;
        QVERIFY(picture.SubclassWindow(&label));
        CDib transparent;
        transparent.Attach(Picture(qRgb(255, 0, 255), qRgb(0, 0, 255)));
        transparent.SetTransparentColorFromPixel(0, 0);
        CDib opaque;
        // The background here is (10, 20, 30), so the magenta reported below can only have come
        // from the picture set before.
        opaque.Attach(Picture(qRgb(10, 20, 30), qRgb(0, 0, 255)));
        picture.SetDib(&transparent);
        QVERIFY(picture.GetDib().IsTransparent());
        picture.SetDib(&opaque);
        QVERIFY(picture.GetDib().IsTransparent());
        QCOMPARE(picture.GetDib().GetTransparentColor(), qRgb(255, 0, 255));
        // Only the transparency is carried over; the pixels are those of the new picture.
        QVERIFY(picture.GetDib().GetImage() == opaque.GetImage());
        // Setting an empty picture clears the control, it does not keep the previous one.
        CDib empty;
        picture.SetDib(&empty);
        QVERIFY(picture.GetDib().IsNull());
        CDib missing;
        // No picture has this number. A failed load returns false and leaves the object null.
        QVERIFY(!missing.LoadBitmap(4711));
        QVERIFY(missing.IsNull());
    }

    // A 4x4 picture in a 10x8 label leaves (10 - 4) / 2 = 3 columns on the left and (8 - 4) / 2 =
    // 2 rows at the top. The parent is white so that a band the control failed to paint would show
    // up as white instead of (10, 20, 30).
    void centredPictureFillsTheBands() {
        QWidget parent;
        parent.resize(20, 20);
        QPalette p = parent.palette();
        p.setColor(QPalette::Window, Qt::white);
        parent.setPalette(p);
        parent.setAutoFillBackground(true);
        auto* label = new QLabel(&parent);
        label->setGeometry(0, 0, 10, 8);
        CDibStatic picture;
        picture.SetCenterImage(true);
        picture.SubclassWindow(label);
        CDib opaque;
        opaque.Attach(Picture(qRgb(10, 20, 30), qRgb(0, 0, 255)));
        picture.SetDib(&opaque);
        const QImage shot = label->grab().toImage();
        // Logical pixel (x, y) of the shot, on any pixel density.
        auto at = [&shot](int x, int y) {
            // Half a pixel is added to hit the middle of a logical pixel. At a ratio of 2, x = 4
            // gives int(4.5 * 2) = 9, which is one of the two device columns 8 and 9 belonging to
            // logical column 4.
            const qreal r = shot.devicePixelRatio();
            return shot.pixel(int((x + 0.5) * r), int((y + 0.5) * r));
        };
        QCOMPARE(at(0, 0), qRgb(10, 20, 30));  // band in the colour of pixel (0, 0)
        QCOMPARE(at(9, 7), qRgb(10, 20, 30));
        QCOMPARE(at(3 + 1, 2 + 1), qRgb(0, 0, 255));  // picture moved by (3, 2)
        // This is picture pixel (2, 1), a background pixel next to the blue one. If the picture
        // sat one column too far right, it would be blue.
        QCOMPARE(at(3 + 2, 2 + 1), qRgb(10, 20, 30));
    }

    // The styles travel from the JSON through ParseDialogTemplate and CreateTemplateControls to
    // the widget, where HasControlStyle can read them and CDibStatic acts on them. SetCenterImage
    // is not called here, so the centring has to come from the template.
    void dibStaticTakesTheTemplateStyles() {
        // A centred picture control of a template draws its picture in the
        // middle; a real-size one takes the picture's size.
        const QByteArray json = R"({"id":1,"size":[100,100],"controls":[
            {"id":1053,"class":"bitmap","rect":[0,0,40,40],"style":["center"]},
            {"id":1054,"class":"bitmap","rect":[0,50,40,40],"style":["realsize"]},
            {"id":1055,"class":"bitmap","rect":[50,0,40,40]}]})";
        CDialogTemplate t;
        QVERIFY(ParseDialogTemplate(json, t));
        QWidget parent;
        CreateTemplateControls(&parent, t, DialogFont("MS Shell Dlg", 8), {});
        QVERIFY(HasControlStyle(GetDlgItem(&parent, 1053), "center"));
        QVERIFY(!HasControlStyle(GetDlgItem(&parent, 1055), "center"));
        CDib opaque;
        opaque.Attach(Picture(qRgb(10, 20, 30), qRgb(0, 0, 255)));
        CDibStatic centred, realSize, plain;
        // The controls are attached before they get a picture, so each one already has its widget
        // when SetDib draws or resizes it.
        centred.SubclassDlgItem(1053, &parent);
        realSize.SubclassDlgItem(1054, &parent);
        plain.SubclassDlgItem(1055, &parent);
        for (CDibStatic* s : {&centred, &realSize, &plain}) s->SetDib(&opaque);
        // The realsize control shrinks to the 4x4 picture. The one without a style must not, or
        // the style would make no difference.
        QCOMPARE(GetDlgItem(&parent, 1054)->size(), QSize(4, 4));
        QVERIFY(GetDlgItem(&parent, 1055)->size() != QSize(4, 4));
        QWidget* box = GetDlgItem(&parent, 1053);
        const QImage shot = box->grab().toImage();
        const qreal r = shot.devicePixelRatio();
        // Template rectangles are in dialog units, so the pixel size of the box depends on the
        // font. The offset is therefore worked out from the real size: a box 70 pixels wide would
        // give dx = 33.
        const int dx = (box->width() - 4) / 2, dy = (box->height() - 4) / 2;
        // Without a band on both axes the check of pixel (0, 0) below would look at the picture
        // itself and prove nothing about the band.
        QVERIFY(dx > 0 && dy > 0);
        QCOMPARE(shot.pixel(int(0.5 * r), int(0.5 * r)), qRgb(10, 20, 30));  // band
        // The centre of picture pixel (1, 1) lies 1.5 pixels inside the picture, hence dx + 1.5
        // and dy + 1.5, scaled by the pixel ratio.
        QCOMPARE(shot.pixel(int((dx + 1.5) * r), int((dy + 1.5) * r)), qRgb(0, 0, 255));
    }

    void programPicturesLoad() {
        // A number that is no longer among the program's pictures fails here, and the message
        // names it.
        for (int id : {106, 129, 133, 137, 138, 168, 177, 145, 146, 147, 148, 159, 160, 161, 162, 163, 164, 165, 166}) {
            CDib dib;
            QVERIFY2(dib.LoadBitmap(id), qPrintable(QString::number(id)));
            QVERIFY(!dib.GetSize().isEmpty());
        }
        // Bullets: the corner pixel is the background and is left out.
        CDib bullet;
        QVERIFY(bullet.LoadBitmap(137));
        bullet.SetTransparentColorFromPixel(0, 0);
        QCOMPARE(CreateMask(bullet).pixelIndex(0, 0), 1);
    }

    // --- link ---------------------------------------------------------------
    void hyperlinkColoursAndHover() {
        QWidget parent;
        auto* label = new QLabel(QStringLiteral("http://www.kvr.example"), &parent);
        label->setProperty("kvr_id", 182);
        label->setGeometry(0, 0, 200, 20);
        CHyperLink link;
        // The default colours are there before a label is attached.
        QCOMPARE(link.GetLinkColor(), QColor(0, 0, 255));
        QCOMPARE(link.GetHoverColor(), QColor(255, 0, 0));
        link.SubclassWindow(label);
        parent.show();
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
        // Hover follows the enter and leave events, so they are sent directly and the real pointer
        // need not move.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(label, &enter);
        QVERIFY(link.IsHover());
        QVERIFY(label->font().underline());
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(label, &leave);
        QVERIFY(!link.IsHover());
        QVERIFY(!label->font().underline());
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        // The background is the link's own colour, also a changed one.
        const QColor background(12, 200, 34);
        link.SetBackgroundColor(background);
        const QImage shot = parent.grab().toImage();  // as the window shows it
        const qreal r = shot.devicePixelRatio();
        // Logical x = 195 is close to the right edge of the 200 pixel wide label, beyond the short
        // text, so the pixel shows background and not a letter.
        QCOMPARE(QColor(shot.pixel(int(195 * r), int(10 * r))), background);

        // By default the link lies on the dialog's own face colour, also
        // where the desktop's button colour differs from it.
        const QPalette saved = QApplication::palette();
        QPalette desktop = saved;
        // Button and Window get different colours so that the pixel checked below tells which of
        // the two the link used: 252 would mean the button colour, (230, 231, 232) the face.
        desktop.setColor(QPalette::Button, QColor(252, 252, 252));
        desktop.setColor(QPalette::Window, QColor(230, 231, 232));
        QApplication::setPalette(desktop);
        {
            // The dialog lives in its own block so that it is gone before the saved palette is put
            // back.
            QWidget dialog;
            auto* text = new QLabel(QStringLiteral("x"), &dialog);
            text->setGeometry(0, 0, 200, 20);
            CHyperLink onFace;
            onFace.SubclassWindow(text);
            const QImage face = dialog.grab().toImage();
            const qreal fr = face.devicePixelRatio();
            QCOMPARE(QColor(face.pixel(int(195 * fr), int(10 * fr))), QColor(230, 231, 232));
        }
        QApplication::setPalette(saved);
    }

    void hyperlinkReadableOnADarkFace() {
        // Blue and red links stay as they are on a light face, and are
        // lightened where a dark theme would swallow them.
        const QPalette saved = QApplication::palette();
        QPalette dark = saved;
        dark.setColor(QPalette::Window, QColor(45, 45, 48));
        QApplication::setPalette(dark);
        {
            QWidget parent;
            auto* label = new QLabel(QStringLiteral("click here"), &parent);
            CHyperLink link;
            link.SubclassWindow(label);
            parent.show();
            // GetLinkColor keeps returning the colour that was set, while GetShownColor returns
            // the one adjusted to the face. Code that wants to know what is on the screen needs
            // the latter.
            QCOMPARE(link.GetLinkColor(), QColor(0, 0, 255));  // the setting is kept
            const QColor shown = label->palette().color(QPalette::WindowText);
            QCOMPARE(shown, link.GetShownColor());
            // Relative luminance as WCAG defines it: each channel is made linear, then weighted,
            // green most and blue least. That weighting is why pure blue is so hard to read on a
            // dark face.
            auto luminance = [](const QColor& c) {
                auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
                return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
            };
            // The shown colour is on top because it must be the lighter one. The face (45, 45, 48)
            // has a luminance of about 0.026, so plain blue with 0.0722 would reach only 0.122 /
            // 0.076, about 1.6. To get to 3.0 the shown colour needs a luminance of roughly 0.18.
            const double contrast = (luminance(shown) + 0.05) / (luminance(QColor(45, 45, 48)) + 0.05);
            QVERIFY2(contrast >= 3.0, qPrintable(QString::number(contrast)));
            // Still the link's own hue (blue, or red while the pointer is on it).
            const QColor raw = link.IsHover() ? link.GetHoverColor() : link.GetLinkColor();
            // Lightening may raise all the channels, so only their order is compared: a blue link
            // must still have more blue than red.
            QCOMPARE(shown.blue() > shown.red(), raw.blue() > raw.red());
            // Back to the light theme: the plain blue again.
            QApplication::setPalette(saved);
            // Pending events are run first, so that the label has followed the palette change
            // before its colour is read.
            QCoreApplication::processEvents();
            QCOMPARE(label->palette().color(QPalette::WindowText),
                     link.IsHover() ? link.GetHoverColor() : link.GetLinkColor());
        }
        QApplication::setPalette(saved);
    }

    // In notify mode a click becomes a window message to the parent with the label's kvr_id as
    // wParam, and no URL is opened. Mouse, space key and accessibility press all have to end in
    // that same message.
    void hyperlinkNotifiesItsParent() {
        QWidget parent;
        auto* label = new QLabel(QStringLiteral("click here"), &parent);
        label->setProperty("kvr_id", 1077);
        label->setGeometry(0, 0, 200, 20);
        CMessageSpy spy(&parent);
        CHyperLink link;
        link.SubclassWindow(label);
        link.SetNotifyParent(true);
        std::vector<std::string> opened;
        // The hook stands in for the system's way of opening a URL. It records the URL, and
        // returning true reports success, so no real browser is started.
        SetShellOpenHook([&opened](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        parent.show();
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyRelease(label, Qt::Key_Space);
        // One message for the mouse click and one for releasing the space key.
        QCOMPARE(spy.m_messages.size(), size_t(2));
        for (const auto& [message, id] : spy.m_messages) {
            QCOMPARE(message, 0x0465u);
            QCOMPARE(id, WPARAM(1077));
        }
        QVERIFY(!link.IsHover());
        QVERIFY(opened.empty());
        // A screen reader sees a link named by its text, and pressing it
        // through the accessibility interface is a click.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Link);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("click here"));
        QVERIFY(iface->state().focusable);
        QAccessibleActionInterface* action = iface->actionInterface();
        QVERIFY(action);
        QVERIFY(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
        action->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(spy.m_messages.size(), size_t(3));
        // The third message is taken off again, so that the count of 2 after the next click shows
        // that opening a URL sends no message.
        spy.m_messages.pop_back();
        // Without notify mode a click opens the URL.
        link.SetNotifyParent(false);
        link.SetUrl("http://127.0.0.1/");
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(opened, std::vector<std::string>{"http://127.0.0.1/"});
        QCOMPARE(spy.m_messages.size(), size_t(2));
        // The hook holds a reference to the local vector, so it must be removed before this
        // function returns.
        SetShellOpenHook({});
    }

    // The rows fix the format: exactly two commas and a non-empty red and green part, otherwise
    // the fallback is returned. A number is read up to the first character that is no digit, after
    // leading blanks, and cut to its low 8 bits, so 256 becomes 0. An empty blue part counts as 0.
    void anchorColour_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QColor>("expected");
        const QColor fallback(1, 2, 3);
        QTest::newRow("blue") << "0,0,255" << QColor(0, 0, 255);
        QTest::newRow("red") << "255,0,0" << QColor(255, 0, 0);
        QTest::newRow("one comma") << "1,2" << fallback;
        QTest::newRow("empty red part") << ",0,0" << fallback;
        QTest::newRow("empty green part") << "1,,3" << fallback;
        QTest::newRow("three commas") << "1,2,3,4" << fallback;
        QTest::newRow("cut to 8 bits") << "0,0,256" << QColor(0, 0, 0);
        QTest::newRow("blanks and trailing text") << " 12, 34x,56 " << QColor(12, 34, 56);
        QTest::newRow("empty blue part") << "7,8," << QColor(7, 8, 0);
        QTest::newRow("no sign") << "-1,2,3" << QColor(0, 2, 3);
        // One comma, 78 digits and another comma make 80 characters, with the red and the blue
        // part empty.
        QTest::newRow("80 bytes") << QString(",") + QString(78, '1') + "," << fallback;
    }
    void anchorColour() {
        QFETCH(QString, value);
        QFETCH(QColor, expected);
        // The fallback passed here must stay the same as the one in the data slot, because the
        // rows expect it literally.
        QCOMPARE(ParseAnchorColor(value.toStdString(), QColor(1, 2, 3)), expected);
    }

    // In the expected list the first entry is the program and the rest are its arguments; an empty
    // list means that no command can be built.
    void browserCommand_data() {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QStringList>("expected");
        // The blank and the semicolon are there on purpose: the URL has to arrive as a single
        // argument, neither split at the blank nor cut at the semicolon. The test slot repeats
        // this string, so change both together.
        const QString url = "http://127.0.0.1/a b;touch /tmp/x";
        QTest::newRow("quoted placeholder") << "firefox \"%1\"" << QStringList{"firefox", url};
        // The URL takes the place of %1 and the text after it is dropped, so -x is missing from
        // the result.
        QTest::newRow("bare placeholder, rest dropped") << "browser -new %1 -x" << QStringList{"browser", "-new", url};
        // Quotes keep a program path with a blank together. Without a placeholder the URL goes to
        // the end.
        QTest::newRow("no placeholder") << "\"/opt/my browser/run\" --private" << QStringList{"/opt/my browser/run", "--private", url};
        QTest::newRow("empty") << "" << QStringList{};
        // Taking the placeholder away leaves no program to start, hence no command.
        QTest::newRow("only the placeholder") << "%1" << QStringList{};
    }
    void browserCommand() {
        QFETCH(QString, commandLine);
        QFETCH(QStringList, expected);
        auto command = BuildBrowserCommand(commandLine.toStdString(), "http://127.0.0.1/a b;touch /tmp/x");
        if (expected.isEmpty()) {
            QVERIFY(!command);
            return;
        }
        QVERIFY(command);
        QStringList got{QString::fromStdString(command->strProgram)};
        for (const auto& a : command->args) got << QString::fromStdString(a);
        QCOMPARE(got, expected);
    }

    // OpenUrl asks the shell first and turns to the BROWSER variable only when that fails, which
    // the first hook forces by returning false. The second hook records the command instead of
    // starting a process.
    void openUrlFallsBackToBrowserVariable() {
        std::vector<BrowserCommand> started;
        SetShellOpenHook([](const std::string&) { return false; });
        SetProgramStartHook([&started](const BrowserCommand& c) {
            started.push_back(c);
            return true;
        });
        // BROWSER is a list separated by colons. The first entry starts successfully, so
        // otherbrowser must not be tried and exactly one command is recorded.
        qputenv("BROWSER", "mybrowser --new-window %1:otherbrowser");
        QVERIFY(OpenUrl("http://127.0.0.1/", 0));
        QCOMPARE(started.size(), size_t(1));
        QCOMPARE(started[0].strProgram, std::string("mybrowser"));
        QCOMPARE(started[0].args, (std::vector<std::string>{"--new-window", "http://127.0.0.1/"}));
        // OpenUrl must not leave an override cursor set on the application.
        QVERIFY(QApplication::overrideCursor() == nullptr);
        qunsetenv("BROWSER");
        // With the shell refusing and BROWSER gone, OpenUrl reports failure, although the start
        // hook would accept a command.
        QVERIFY(!OpenUrl("http://127.0.0.1/", 0));
        // Both hooks are removed before started, which the second one refers to, goes out of
        // scope.
        SetShellOpenHook({});
        SetProgramStartHook({});
    }

    // --- edit fields ----------------------------------------------------------
    void filterEdit_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("allowed") << "host-01.lan" << "host-01.lan";
        // The blank, the underscore and the exclamation mark are dropped one by one; the letters
        // around them still get in.
        QTest::newRow("others dropped") << "a b_c!d" << "abcd";
    }
    void filterEdit() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QLineEdit edit;
        CFilterEdit filter;
        filter.AddAllowedRange('0', '9');
        filter.AddAllowedRange('a', 'z');
        filter.AddAllowedRange('A', 'Z');
        filter.AddAllowedChar('.');
        filter.AddAllowedChar('-');
        filter.SubclassWindow(&edit);
        edit.show();
        edit.setFocus();
        QTest::keyClicks(&edit, typed);
        QCOMPARE(edit.text(), expected);
        // A character beyond ASCII is no allowed character either.
        QKeyEvent umlaut(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("ä"));
        QCoreApplication::sendEvent(&edit, &umlaut);
        QCOMPARE(edit.text(), expected);
        // Characters composed by an input method are filtered as well.
        QInputMethodEvent composed;
        composed.setCommitString(QString::fromUtf8("é!"));
        QCoreApplication::sendEvent(&edit, &composed);
        QCOMPARE(edit.text(), expected);
        QInputMethodEvent mixed;
        // The committed text is filtered character by character: x stays and é goes, the commit is
        // not refused as a whole.
        mixed.setCommitString(QString::fromUtf8("xé"));
        QCoreApplication::sendEvent(&edit, &mixed);
        QCOMPARE(edit.text(), expected + "x");
        // Backspace has to pass the filter although it is no allowed character. The first one
        // removes the x, the second the last character of the expected text, so "host-01.lan" ends
        // as "host-01.la".
        QTest::keyClick(&edit, Qt::Key_Backspace);
        QTest::keyClick(&edit, Qt::Key_Backspace);
        QCOMPARE(edit.text(), expected.left(expected.size() - 1));
        QVERIFY(filter.IsTextValid());
    }

    // The filter works on typed and composed input only. Pasted text gets in unchanged, so code
    // that reads the field has to ask IsTextValid afterwards. In "80 80" it is the blank that
    // makes the text invalid.
    void filterEditPasteIsNotFiltered() {
        QLineEdit edit;
        CFilterEdit filter;
        filter.AddAllowedRange('0', '9');
        filter.SubclassWindow(&edit);
        edit.show();
        edit.setFocus();
        QApplication::clipboard()->setText(QStringLiteral("80 80"));
        QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
        // QSKIP leaves the test at this point, so the checks below run only where the paste
        // worked.
        if (edit.text().isEmpty()) QSKIP("no clipboard on this platform");
        QCOMPARE(edit.text(), QString("80 80"));
        QVERIFY(!filter.IsTextValid());
        // Empty text is valid, so a field that must be filled in needs a check of its own.
        QVERIFY(filter.IsValidText(""));
        QVERIFY(!filter.IsValidText("8a"));
        CFilterEdit single;
        // Both ends of a range are included: from x to x allows just x, and neither of its
        // neighbours.
        single.AddAllowedRange('x', 'x');
        QVERIFY(single.IsAllowedChar('x'));
        QVERIFY(!single.IsAllowedChar('w') && !single.IsAllowedChar('y'));
    }

    // The cue is real text in the field, put in when the empty field loses the focus and taken out
    // when it gets it. QLineEdit::text() therefore returns the cue as well, and IsShowingCue is
    // the way to tell it from input.
    void cueText() {
        QWidget parent;
        auto* edit = new QLineEdit(&parent);
        auto* other = new QLineEdit(&parent);
        other->move(0, 40);
        CFilterEdit filter("Enter IP address or host name", true);
        filter.AddAllowedRange('a', 'z');
        filter.SubclassWindow(edit);
        parent.show();
        // Focus changes need an exposed window, so the test waits for it before moving the focus.
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        other->setFocus();
        QCOMPARE(edit->text(), QString("Enter IP address or host name"));
        QVERIFY(filter.IsShowingCue());
        // The grey is the theme's colour for disabled text, but it is checked in the Active group,
        // since the field itself stays enabled.
        const QColor grey = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        QCOMPARE(edit->palette().color(QPalette::Active, QPalette::Text), grey);
        edit->setFocus();
        QVERIFY(edit->hasFocus());
        QCOMPARE(edit->text(), QString());
        QCOMPARE(edit->palette().color(QPalette::Active, QPalette::Text), QApplication::palette().color(QPalette::Text));
        other->setFocus();
        QCOMPARE(edit->text(), QString("Enter IP address or host name"));
        // A text written into the field directly shows in the normal
        // colour; the cue again in grey.
        edit->setText("host-a");
        QCOMPARE(edit->palette().color(QPalette::Active, QPalette::Text), QApplication::palette().color(QPalette::Text));
        edit->setText("Enter IP address or host name");
        QCOMPARE(edit->palette().color(QPalette::Active, QPalette::Text), grey);
        // Typed by hand in other letters: still counts as the cue (empty).
        edit->setText("ENTER IP ADDRESS OR HOST NAME");
        QVERIFY(filter.IsShowingCue());
        std::string text;
        // GetText does not hide the cue: it returns the 29 characters as they stand. A caller has
        // to ask IsShowingCue to treat them as empty.
        QCOMPARE(filter.GetText(text), 29);
        // No cue: an empty field stays empty.
        CFilterEdit plain;
        QLineEdit plainEdit;
        plain.SubclassWindow(&plainEdit);
        QCOMPARE(plainEdit.text(), QString());
        // Without a cue an empty field also counts as showing it, so a true result can be read as
        // nothing entered in both cases.
        QVERIFY(plain.IsShowingCue());
        CFilterEdit unattached;
        std::string untouched = "keep";
        // Without a widget GetText returns 0 and leaves the caller's string alone, so the string
        // should not be read as the result in that case.
        QCOMPARE(unattached.GetText(untouched), 0);
        QCOMPARE(untouched, std::string("keep"));
    }

    void readOnlyEditUsesWindowColours() {
        QPlainTextEdit edit;
        CReadOnlyEdit readOnly;
        // Attaching is enough to make the field read-only; the test never calls setReadOnly
        // itself.
        readOnly.SubclassWindow(&edit);
        edit.setPlainText("report");
        QVERIFY(edit.isReadOnly());
        // The Disabled group gets the normal Base colour, so the report keeps its usual background
        // even when the field is disabled.
        QCOMPARE(edit.palette().color(QPalette::Disabled, QPalette::Base), QApplication::palette().color(QPalette::Base));
        edit.show();
        edit.setFocus();
        // Keys typed into the focused field have no effect, while setPlainText above still could
        // fill it.
        QTest::keyClicks(&edit, "xyz");
        QCOMPARE(edit.toPlainText(), QString("report"));
    }

    // All rows expect the same rectangle: neither the column width nor the cell text may influence
    // the editor's size.
    void labelEditKeepsItsWidth_data() {
        QTest::addColumn<int>("columnWidth");
        QTest::addColumn<QString>("cellText");
        QTest::newRow("narrow column") << 60 << "Serial Port 1";
        QTest::newRow("wide column") << 400 << "Serial Port 1";
        // Setting the empty text of an empty cell reports no change.
        QTest::newRow("empty cell, narrow column") << 60 << "";
        QTest::newRow("empty cell, wide column") << 400 << "";
    }
    void labelEditKeepsItsWidth() {
        QFETCH(int, columnWidth);
        QFETCH(QString, cellText);
        QWidget parent;
        parent.resize(600, 200);
        auto* editor = new QLineEdit(&parent);
        editor->setGeometry(30, 20, columnWidth, 18);
        CLabelEdit label;
        // m_x, m_y and m_cy give the place and height the editor must keep: 6 pixels right of the
        // cell's left edge at 30, at the same top, 18 high.
        label.m_x = 30 + 6;
        label.m_y = 20;
        label.m_cy = 18;
        label.SubclassWindow(editor);
        parent.show();
        editor->setText(cellText);
        editor->setGeometry(30, 20, columnWidth, 18);
        // The geometry is read back without running the event loop, so the correction has to
        // happen while setGeometry is at work. The 60 or 400 asked for becomes 184.
        QCOMPARE(editor->geometry(), QRect(36, 20, 184, 18));
        // A second placement with another height checks that the rectangle is enforced again: 30
        // becomes 18 once more.
        editor->setGeometry(30, 20, columnWidth, 30);  // the list places its editor in the cell
        QCOMPARE(editor->geometry(), QRect(36, 20, 184, 18));
    }

    // --- templates and messages ----------------------------------------------
    void templateErrors_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::newRow("good") << QByteArray(R"({"id":1,"size":[10,10],"controls":[{"id":5,"class":"static","rect":[1,2,3,4]}]})") << true;
        QTest::newRow("not JSON") << QByteArray("{id:") << false;
        QTest::newRow("no size") << QByteArray(R"({"id":1,"controls":[]})") << false;
        QTest::newRow("bad rect") << QByteArray(R"({"id":1,"size":[10,10],"controls":[{"id":5,"class":"static","rect":[1,2]}]})") << false;
        QTest::newRow("no class") << QByteArray(R"({"id":1,"size":[10,10],"controls":[{"id":5,"rect":[1,2,3,4]}]})") << false;
    }
    void templateErrors() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        CDialogTemplate t;
        std::string error;
        QCOMPARE(ParseDialogTemplate(json, t, &error), ok);
        // The error text is filled exactly when parsing fails, so a caller can show it without
        // further checks.
        QCOMPARE(error.empty(), ok);
    }

    void templatesOfTheShell() {
        // The ids are those that must be present; a template may hold more controls than are
        // listed.
        struct Expect {
            int nTemplate, cx, cy;
            std::vector<int> ids;
        };
        const Expect expected[] = {
            {116, 450, 265, {1002, 1003, 1011, 1012, 1013, 1017, 1021, 1025, 1029, 1058, 1070}},
            {178, 256, 82, {179, 180, 181, 182, 1076, 1}},
            {155, 183, 105, {1037, 1044, 1, 2}},
            {148, 320, 161, {1000}},
        };
        for (const auto& e : expected) {
            const CDialogTemplate* t = FindDialogTemplate(e.nTemplate);
            QVERIFY2(t, qPrintable(QString::number(e.nTemplate)));
            QCOMPARE(t->cx, e.cx);
            QCOMPARE(t->cy, e.cy);
            // The message reads template/control, for example 116/1002, as the loops would
            // otherwise hide which pair failed.
            for (int id : e.ids) QVERIFY2(t->FindControl(id), qPrintable(QString("%1/%2").arg(e.nTemplate).arg(id)));
        }
        QVERIFY(FindDialogTemplate(4711) == nullptr);
        // The template pointer can be used directly because the loop above has already shown that
        // 116 exists.
        const CTemplateControl* bullet = FindDialogTemplate(116)->FindControl(1023);
        QCOMPARE(QRect(bullet->x, bullet->y, bullet->cx, bullet->cy), QRect(10, 107, 11, 10));
    }

    // Dialog units scale with the font: 4 horizontal units are one BaseX and 8 vertical units one
    // BaseY, the font height. The title's 273 units are thus about 68 times BaseX wide, which is
    // why the rectangles are compared through MapRect and not as fixed pixels.
    void dialogUnitsFollowTheFont() {
        QFont font = DialogFont("MS Shell Dlg", 8);
        const CDialogUnits units(font);
        QFontMetrics fm(font);
        QVERIFY(units.BaseX() > 0);
        QCOMPARE(units.BaseY(), fm.height());
        QCOMPARE(units.ToPixelsX(4), units.BaseX());
        QCOMPARE(units.ToPixelsY(8), units.BaseY());
        QWidget parent;
        CreateTemplateControls(&parent, *FindDialogTemplate(116), font, {});
        QWidget* title = GetDlgItem(&parent, 1002);
        QVERIFY(title);
        QCOMPARE(title->geometry(), units.MapRect(125, 6, 273, 9));
        SetDlgItemText(&parent, 1029, "abc");
        QCOMPARE(GetDlgItemText(&parent, 1029), std::string("abc"));
        // The control is hidden before it is replaced, so that the check further down can tell
        // whether the replacement takes over that state.
        ShowDlgItem(&parent, 1029, false);
        QVERIFY(GetDlgItem(&parent, 1029)->isHidden());
        EnableDlgItem(&parent, 1029, false);
        QVERIFY(!GetDlgItem(&parent, 1029)->isEnabled());
        QCOMPARE(GetDlgCtrlID(title), 1002);
        // The new field has no parent; ReplaceDlgItem puts it into the page under the old
        // control's id, so lookups by 1029 find it from then on.
        auto* replacement = new QLineEdit;
        QCOMPARE(ReplaceDlgItem(&parent, 1029, replacement), static_cast<QWidget*>(replacement));
        QCOMPARE(GetDlgItem(&parent, 1029), static_cast<QWidget*>(replacement));
        QVERIFY(replacement->isHidden());  // the hidden control stays hidden
        // A control replaced before its page is shown is shown with the page
        // (the page is not visible yet, so the old control is not "visible").
        auto* shownLater = new QLineEdit;
        QVERIFY(!GetDlgItem(&parent, 1002)->isVisible());
        QCOMPARE(ReplaceDlgItem(&parent, 1002, shownLater), static_cast<QWidget*>(shownLater));
        parent.show();
        QVERIFY(shownLater->isVisible());
        QVERIFY(replacement->isHidden());
        // A single & only marks the shortcut letter and is removed, a doubled one stands for a
        // real & and stays once.
        QCOMPARE(StripMnemonic("St&art && go"), std::string("Start & go"));
    }

    void radioGroupsAndCommands() {
        // Radio buttons form exclusive groups, each started by "group" (the
        // static between B and C does not end a group, the mark on C does);
        // clicks of buttons report the control id.
        const QByteArray json = R"({"id":1,"size":[100,100],"controls":[
            {"id":101,"class":"radio","text":"A","rect":[0,0,40,10],"style":["group"]},
            {"id":115,"class":"radio","text":"B","rect":[0,10,40,10]},
            {"id":0,"class":"static","text":"x","rect":[0,20,40,10]},
            {"id":1049,"class":"radio","text":"C","rect":[0,30,40,10],"style":["group"]},
            {"id":1050,"class":"radio","text":"D","rect":[0,40,40,10]},
            {"id":113,"class":"button","text":"View &Report...","rect":[0,50,40,14]}]})";
        CDialogTemplate t;
        QVERIFY(ParseDialogTemplate(json, t));
        QWidget parent;
        std::vector<int> commands;
        CreateTemplateControls(&parent, t, DialogFont("MS Shell Dlg", 8), [&commands](int id) { commands.push_back(id); });
        parent.resize(400, 300);
        parent.show();
        // Checking a button from code reports no command: the list compared at the end holds only
        // the two real clicks.
        CheckDlgButton(&parent, 101, true);
        CheckDlgButton(&parent, 1049, true);
        // Checking B clears A, which is in the same group, and leaves C alone.
        CheckDlgButton(&parent, 115, true);
        QVERIFY(!IsDlgButtonChecked(&parent, 101));
        QVERIFY(IsDlgButtonChecked(&parent, 115));
        QVERIFY(IsDlgButtonChecked(&parent, 1049));  // another group
        // The click is aimed near the left edge, where a radio button has its indicator, as the
        // widget may be wider than the part that reacts.
        QTest::mouseClick(GetDlgItemAs<QAbstractButton>(&parent, 1050), Qt::LeftButton, {}, QPoint(6, 8));
        QVERIFY(IsDlgButtonChecked(&parent, 1050));
        QVERIFY(!IsDlgButtonChecked(&parent, 1049));
        QVERIFY(IsDlgButtonChecked(&parent, 115));
        QTest::mouseClick(GetDlgItemAs<QAbstractButton>(&parent, 113), Qt::LeftButton);
        QCOMPARE(commands, (std::vector<int>{1050, 113}));
    }

    // Registering the same name again gives the same number, and different names give different
    // ones, so separate parts of the program can agree on a message by name alone.
    void registeredMessages() {
        const unsigned a = RegisterWindowMessage("FinishedDiscovery");
        const unsigned b = RegisterWindowMessage("wmSaveConfigComplete");
        QCOMPARE(RegisterWindowMessage("FinishedDiscovery"), a);
        QVERIFY(a != b);
        // TypeOf turns a message number into its Qt event type. Different messages need different
        // types, also a registered one against a fixed number.
        QVERIFY(CWindowMessage::TypeOf(a) != CWindowMessage::TypeOf(b));
        QVERIFY(CWindowMessage::TypeOf(a) != CWindowMessage::TypeOf(0x07E8));
        QWidget target;
        CMessageSpy spy(&target);
        QVERIFY(PostMessage(&target, a, 7, 0));
        // PostMessage only queues the message. It arrives when events are processed, so a caller
        // must not expect its effect on return.
        QVERIFY(spy.m_messages.empty());
        QCoreApplication::processEvents();
        QCOMPARE(spy.m_messages.size(), size_t(1));
        QCOMPARE(spy.m_messages[0].first, a);
        QCOMPARE(spy.m_messages[0].second, WPARAM(7));
    }

    // --- system facts -------------------------------------------------------
    void osVersionClasses_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("platform");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("osClass");
        QTest::addColumn<int>("topic");
        // The numbers are those of XP, yet the class is 0, because a failed query makes the other
        // fields meaningless.
        QTest::newRow("query fails") << false << int(OsPlatform::WinNT) << 5 << 1 << 0 << 0;
        QTest::newRow("9x") << true << int(OsPlatform::Win9x) << 4 << 10 << 2 << 2000;
        QTest::newRow("NT 3.51") << true << int(OsPlatform::WinNT) << 3 << 51 << 1 << 0;
        QTest::newRow("NT 4") << true << int(OsPlatform::WinNT) << 4 << 0 << 3 << 2100;
        QTest::newRow("2000") << true << int(OsPlatform::WinNT) << 5 << 0 << 4 << 2200;
        QTest::newRow("XP") << true << int(OsPlatform::WinNT) << 5 << 1 << 5 << 2300;
        QTest::newRow(".NET Server") << true << int(OsPlatform::WinNT) << 5 << 2 << 6 << 2400;
        QTest::newRow("NT 6") << true << int(OsPlatform::WinNT) << 6 << 0 << 0 << 0;
        QTest::newRow("other system") << true << int(OsPlatform::Other) << 6 << 1 << 0 << 0;
    }
    void osVersionClasses() {
        QFETCH(bool, ok);
        QFETCH(int, platform);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, osClass);
        QFETCH(int, topic);
        // The platform is stored as an int in the table and turned back into the enum here. The
        // order of the values follows the fields of OsVersionInfo: ok, platform, major, minor.
        OsVersionInfo info{ok, OsPlatform(platform), major, minor};
        QCOMPARE(ClassifyOsVersion(info), osClass);
        QCOMPARE(OsHelpTopic(osClass), topic);
    }

    // Options begin with / or - and are compared without regard to case; unknown ones such as
    // /debug are skipped. The first argument that is no option is the file, later ones do not
    // replace it, and a file without a print option means open.
    void shellCommands_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("file");
        QTest::newRow("plain start") << QStringList{} << int(ShellCommand::FileNew) << "";
        QTest::newRow("options only") << QStringList{"/debug", "-x"} << int(ShellCommand::FileNew) << "";
        QTest::newRow("a file") << QStringList{"/debug", "report.txt", "more"} << int(ShellCommand::FileOpen) << "report.txt";
        QTest::newRow("print") << QStringList{"/p", "report.txt"} << int(ShellCommand::FilePrint) << "report.txt";
        QTest::newRow("print, other case") << QStringList{"-P", "report.txt"} << int(ShellCommand::FilePrint) << "report.txt";
        // Only the file name is checked here; what becomes of the second argument is not.
        QTest::newRow("print to") << QStringList{"/pt", "a", "b"} << int(ShellCommand::FilePrintTo) << "a";
        QTest::newRow("dde") << QStringList{"/dde"} << int(ShellCommand::FileDDE) << "";
        QTest::newRow("unregister") << QStringList{"/Unregserver"} << int(ShellCommand::AppUnregister) << "";
    }
    void shellCommands() {
        QFETCH(QStringList, args);
        QFETCH(int, command);
        QFETCH(QString, file);
        std::vector<std::string> v;
        for (const auto& a : args) v.push_back(a.toStdString());
        const ShellCommandInfo info = ParseShellCommand(v);
        QCOMPARE(int(info.nShellCommand), command);
        QCOMPARE(QString::fromStdString(info.strFileName), file);
    }
};

// Generates main(), which creates the application object the widgets, palettes and clipboard need
// and then runs the tests.
QTEST_MAIN(ShellControlsTest)
#include "shell_controls_test.moc"

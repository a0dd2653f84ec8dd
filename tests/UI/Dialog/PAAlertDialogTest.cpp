/*
 * Tests PAAlertDialog's layout, how its runs end and what they return, how it fits long messages
 * to an area, its language changes, and the warningBox and informationBox helpers. Every run goes
 * through RDModal: a test queues an Answer of a kind before calling exec(), or scripts a bare
 * result with setNextAnswer. With realExec set, the dialog really runs and the queued action works
 * on it while it is open. Each run records its message under its kind, and takeShown collects
 * those records.
 */
#include "CaptionCheck.h"
#include "PAAlertDialog.h"
#include "RDDialogButton.h"
#include "RDLabel.h"
#include "RDLocalize.h"
#include "RDMessageBox.h"
#include "RDModal.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <functional>

TEST(PAAlertDialogTest, ButtonsSitCentredInTheirHalves)
{
    PAAlertDialog alert;
    EXPECT_EQ(alert.size(), QSize(430, 230));
    EXPECT_EQ(alert.body()->size(), QSize(428, 194));
    // Each button sits centred in half of the 428 px body: the half is 214 px, so (214 - 120) / 2
    // = 47 for OK and 214 + 47 = 261 for Cancel.
    EXPECT_EQ(alert.okButton()->geometry(), QRect(47, 134, 120, 30));
    EXPECT_EQ(alert.cancelButton()->geometry(), QRect(261, 134, 120, 30));
    EXPECT_EQ(alert.messageLabel()->geometry(), QRect(0, 30, 428, 30));

    // A text wider than 120 px widens only the OK button and centres it again in its own half. A
    // 160 px button, for example, starts at (214 - 160) / 2 = 27, while Cancel keeps its place.
    alert.setOkText(QStringLiteral("Exit the application and stop every running zone now"));
    const QRect ok = alert.okButton()->geometry();
    EXPECT_GT(ok.width(), 120);
    EXPECT_EQ(ok.x(), (214 - ok.width()) / 2);
    EXPECT_EQ(alert.cancelButton()->geometry(), QRect(261, 134, 120, 30));
}

TEST(PAAlertDialogTest, RealRunsAnswerOneForOkAndZeroOtherwise)
{
    // The buttons are found by object name; OK returns 1, while Cancel and the frame's close
    // button return 0.
    const struct {
        const char *button;
        int expected;
    } cases[] = {{"okButton", 1}, {"cancelButton", 0}, {"close", 0}};
    for (const auto &c : cases) {
        PAAlertDialog alert;
        alert.setMessage(QStringLiteral("Delete the zone"));
        // The queued answer must be in place before exec(). Its action receives the running dialog
        // as a QObject and clicks the named child.
        RDModal::Answer run;
        run.kind = QStringLiteral("alert");
        run.realExec = true;
        const QString name = QLatin1String(c.button);
        run.action = [name](QObject *d) {
            QTest::mousePress(static_cast<QWidget *>(d)->findChild<QWidget *>(name), Qt::LeftButton);
            QTest::mouseRelease(static_cast<QWidget *>(d)->findChild<QWidget *>(name), Qt::LeftButton);
        };
        RDModal::queue(run);
        EXPECT_EQ(alert.exec(), c.expected) << c.button;
    }
    const QString text = QStringLiteral("Delete the zone");
    // Each of the three runs recorded its message under the kind "alert".
    EXPECT_EQ(RDModal::takeShown(QStringLiteral("alert")), (QStringList{text, text, text}));
}

// A box counts as answered only when the operator's hand ended it: a click
// on OK, Cancel or the frame's close button, or the window system's close
// (its close event comes from outside). Code that ends the run (close(),
// reject(), done()) gives a result all the same, but no answer.
TEST(PAAlertDialogTest, OnlyTheOperatorsHandAnswersTheBox)
{
    // Builds an ending that presses and releases the child with the given object name.
    auto click = [](const char *name) {
        return [name](PAAlertDialog *d) {
            QWidget *target = d->findChild<QWidget *>(QLatin1String(name));
            QTest::mousePress(target, Qt::LeftButton);
            QTest::mouseRelease(target, Qt::LeftButton);
        };
    };
    const struct {
        const char *how;
        std::function<void(PAAlertDialog *)> end;
        int result;
        bool answered;
    } cases[] = {
        {"click on OK", click("okButton"), 1, true},
        {"click on Cancel", click("cancelButton"), 0, true},
        {"click on the frame's close button", click("close"), 0, true},
        {"the window system's close", [](PAAlertDialog *d) { d->windowHandle()->close(); }, 0, true},
        {"Escape on the keyboard", [](PAAlertDialog *d) { QTest::keyClick(d, Qt::Key_Escape); }, 0, true},
        {"Escape sent by code",
         [](PAAlertDialog *d) {
             // The table expects this event, sent straight to the dialog, not to count as an
             // answer, though Escape from QTest::keyClick does.
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(d, &escape);
         },
         0, false},
        {"close() by code", [](PAAlertDialog *d) { d->close(); }, 0, false},
        {"reject() by code", [](PAAlertDialog *d) { d->reject(); }, 0, false},
        {"done(1) by code", [](PAAlertDialog *d) { d->done(QDialog::Accepted); }, 1, false},
    };
    for (const auto &c : cases) {
        PAAlertDialog alert;
        alert.setMessage(QStringLiteral("The database is damaged."));
        RDModal::Answer run;
        run.kind = QStringLiteral("alert");
        run.realExec = true;
        const auto end = c.end;
        // The action casts the running dialog back and applies the case's ending to it.
        run.action = [end](QObject *d) { end(static_cast<PAAlertDialog *>(d)); };
        RDModal::queue(run);
        EXPECT_EQ(alert.exec(), c.result) << c.how;
        EXPECT_EQ(alert.answeredByOperator(), c.answered) << c.how;
        // However the run ended, the box is hidden afterwards.
        EXPECT_FALSE(alert.isVisible()) << c.how;
    }
    // A run answered without showing the box stands for the operator's.
    PAAlertDialog::setNextAnswer(0);
    // No action is queued, so setNextAnswer(0) alone decides the result.
    PAAlertDialog scripted;
    EXPECT_EQ(scripted.exec(), 0);
    EXPECT_TRUE(scripted.answeredByOperator());
    // Collects what these runs recorded, which this test does not check.
    RDModal::takeShown();
}

// A notice naming files deep in a long folder: fitted to a screen's area
// the box shows the whole text, wrapped between the path's folders where a
// line runs out, and lies within the area; its buttons stay centred in their
// halves below the text. A short message keeps the box as it is.
TEST(PAAlertDialogTest, LongMessageWrapsAndTheBoxStaysWithinTheScreen)
{
    // Twelve long segments make the folder wider on its own than any of the tested areas. The
    // message can then fit only by wrapping inside the path.
    QString folder = QStringLiteral("/home/operator/programs");
    for (int i = 0; i < 12; ++i)
        folder += QStringLiteral("/site-north-building-%1").arg(i);
    folder += QStringLiteral("/app/database");
    const QString text =
        QStringLiteral("An earlier start found the database %1/velmar.db damaged and kept it unchanged as "
                       "%1/velmar.db.damaged-20240101-000000.\nThe database in use is not that one.\nIf zones, "
                       "devices or settings are missing, bring them back with Options > Data > Import Data, or "
                       "from a backup.")
            .arg(folder);
    // Guards the premise: if the path fitted on one line, the wrapping between folders would go
    // untested.
    ASSERT_GT(QFontMetrics(PAAlertDialog().messageLabel()->font()).horizontalAdvance(folder), 1400);

    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // Three fixed areas, one of them offset and small, plus the real screen's available area.
    const QRect areas[] = {QRect(0, 0, 1024, 728), QRect(0, 0, 1366, 728), QRect(100, 40, 640, 440),
                           screen->availableGeometry()};
    for (const QRect &area : areas) {
        PAAlertDialog alert;
        alert.setMessage(text);
        // On the real screen the box is fitted without an area and shown, and its frame, window
        // decorations included, must lie within the screen. The other areas check the fitted
        // geometry without showing the box.
        if (area == screen->availableGeometry()) {
            alert.fitMessage();
            alert.show();
            QCoreApplication::processEvents();
            const QRect frame = alert.frameGeometry();
            EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                              << frame.height() << " on a screen of " << area.width() << "x"
                                              << area.height();
        } else {
            alert.fitMessage(area);
            const QRect box = alert.geometry();
            EXPECT_TRUE(area.contains(box)) << box.x() << "," << box.y() << " " << box.width() << "x" << box.height()
                                            << " in " << area.width() << "x" << area.height();
        }
        const RDLabel *label = alert.messageLabel();
        // Every character is there (the breaks are invisible), and its lines
        // fit the label, which ends above the buttons.
        EXPECT_EQ(label->text().remove(QChar(0x200B)), text);
        EXPECT_EQ(alert.message(), text);
        // An empty misfit list means no wrapped line runs past the label.
        EXPECT_TRUE(PaUiTest::captionMisfits(&alert).isEmpty()) << area.width() << "x" << area.height();
        EXPECT_LT(label->geometry().bottom(), alert.okButton()->y()) << area.width() << "x" << area.height();
        const int half = alert.body()->width() / 2;
        // The buttons keep 120 x 30 and sit 60 px above the body's bottom. For the default body
        // height of 194, that gives the 134 seen in the first test.
        EXPECT_EQ(alert.okButton()->geometry(), QRect((half - 120) / 2, alert.body()->height() - 60, 120, 30));
        EXPECT_EQ(alert.cancelButton()->x(), half + (half - 120) / 2);
        // Hidden so the next area starts with no open window.
        alert.hide();
    }

    PAAlertDialog brief;
    brief.setMessage(QStringLiteral("Delete the zone"));
    // A message that already fits leaves the default size, label geometry and text untouched.
    brief.fitMessage(QRect(0, 0, 1024, 728));
    EXPECT_EQ(brief.size(), QSize(430, 230));
    EXPECT_EQ(brief.messageLabel()->geometry(), QRect(0, 30, 428, 30));
    EXPECT_EQ(brief.messageLabel()->text(), QStringLiteral("Delete the zone"));
}

TEST(PAAlertDialogTest, ScriptedUnscriptedAndUnattendedRuns)
{
    // The answers are taken in order: the first run gets 0 and showMessage gets 1, which leaves
    // none pending.
    PAAlertDialog::setNextAnswer(0);
    PAAlertDialog::setNextAnswer(1);
    PAAlertDialog first;
    first.setMessage(QStringLiteral("first"));
    EXPECT_EQ(first.exec(), 0);
    EXPECT_EQ(first.result(), 0);
    PAAlertDialog::showMessage(QStringLiteral("second"));
    EXPECT_EQ(RDModal::pendingAnswers(), 0);

    {
        // Nothing scripted in a test: the handler hears of it at once.
        PaUiTest::CaptureUnscripted capture(0);
        PAAlertDialog::showMessage(QStringLiteral("third"));
        // An answer meant for another kind of run is refused too.
        RDModal::queue(QStringLiteral("warning"), QMessageBox::Yes);
        PAAlertDialog fourth;
        EXPECT_EQ(fourth.exec(), 0);
        EXPECT_EQ(capture.kinds(), (QStringList{QStringLiteral("alert"), QStringLiteral("warning answered for alert")}));
    }
    {
        // Nobody to answer and no test: logged and taken as OK, never blocking.
        const RDModal::Handler handler = RDModal::unscriptedHandler();
        RDModal::setUnscriptedHandler(nullptr);
        PAAlertDialog unattended;
        EXPECT_EQ(unattended.exec(), 1);
        RDModal::setUnscriptedHandler(handler);
    }
    // The fourth and unattended runs never had a message set, so they recorded empty strings.
    EXPECT_EQ(RDModal::takeShown(QStringLiteral("alert")),
              (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third"), QString(),
                           QString()}));
}

TEST(PAAlertDialogTest, LanguageChangeSetsTheButtonTextsAgain)
{
    // Maps the English texts to test translations. The asserts stop the test if the language
    // cannot be set up or selected.
    PaUiTest::TestLanguage language("OK=Gut\nCancel=Lieber nicht\nClose=Zu\n");
    ASSERT_TRUE(language.isValid());

    PAAlertDialog alert;
    // Even after a custom OK text, changing the language puts back the translated default.
    alert.setOkText(QStringLiteral("Exit"));
    ASSERT_TRUE(RDLocalize::changeLanguage(QStringLiteral("Test")));
    EXPECT_EQ(alert.okButton()->text(), QStringLiteral("Gut"));
    EXPECT_EQ(alert.cancelButton()->text(), QStringLiteral("Lieber nicht"));
    // The frame's close button shows its caption as a tooltip, found by object name.
    EXPECT_EQ(alert.findChild<RDDialogButton *>(QStringLiteral("close"))->toolTip(), QStringLiteral("Zu"));
    // The wider button is laid out again.
    EXPECT_EQ(alert.cancelButton()->x(), 214 + (214 - alert.cancelButton()->width()) / 2);
}

TEST(MessageBoxTest, ButtonsAndDefaultsFollowTheTexts)
{
    // An empty yes or no text leaves that button out. When both are given, the warning defaults to
    // No and the information box to Yes.
    const struct {
        bool warning;
        const char *yes;
        const char *no;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
    } cases[] = {
        {true, "Yes", "", QMessageBox::Yes, QMessageBox::Yes},
        {true, "Yes", "No", QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
        {false, "", "No", QMessageBox::No, QMessageBox::No},
        {false, "Go", "Stay", QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes},
    };
    for (const auto &c : cases) {
        RDModal::Answer run;
        run.kind = c.warning ? QStringLiteral("warning") : QStringLiteral("information");
        run.realExec = true;
        QMessageBox::StandardButtons seen;
        QString defaultText;
        QString windowTitle;
        // Captured by reference, so the test can read what the running box showed. The action
        // clicks the default button, so the returned answer is that button. A failing ASSERT_NE
        // leaves only the lambda.
        run.action = [&](QObject *d) {
            auto *box = static_cast<QMessageBox *>(d);
            seen = box->standardButtons();
            windowTitle = box->windowTitle();
            ASSERT_NE(box->defaultButton(), nullptr);
            defaultText = box->defaultButton()->text();
            box->defaultButton()->click();
        };
        RDModal::queue(run);
        const QString yes = QLatin1String(c.yes), no = QLatin1String(c.no);
        const QMessageBox::StandardButton answer = c.warning ? warningBox(QStringLiteral("Sure?"), yes, no)
                                                             : informationBox(QStringLiteral("Sure?"), yes, no);
        EXPECT_EQ(seen, c.buttons) << c.yes << "/" << c.no;
        EXPECT_EQ(answer, c.defaultButton) << c.yes << "/" << c.no;
        // The default button carries the caller's own yes or no text.
        EXPECT_EQ(defaultText, c.defaultButton == QMessageBox::Yes ? yes : no);
        EXPECT_EQ(windowTitle, QCoreApplication::applicationName());
    }

    // A scripted answer is returned as given.
    RDModal::queue(QStringLiteral("warning"), QMessageBox::Yes);
    // The scripted Yes is returned without the box being run.
    EXPECT_EQ(warningBox(QStringLiteral("Really?"), QStringLiteral("Yes"), QStringLiteral("No")), QMessageBox::Yes);
}

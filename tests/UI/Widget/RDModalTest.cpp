/*
 * Checks the scripted answers of RDModal as the tests see them. Answers queued ahead are used up
 * in queue order by pickers and runs of the same kind. A call with no answer left returns an empty
 * or rejected result, and CaptureUnscripted reports it by kind. takeShown hands back the titles or
 * texts of the modals that were run. Those are recorded only while recording is on. A real run
 * that outlasts its watchdog is ended as Rejected and reported.
 */
#include "RDModal.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QDialog>

// Each answer's kind names the picker meant to use it, and the queue order follows the call order
// below, so each call gets the answer queued for it.
TEST(RDModalTest, PickersGiveTheScriptedFilesAndNothingUnscripted)
{
    RDModal::Answer open;
    open.kind = QStringLiteral("open file");
    open.files = QStringList{QStringLiteral("/tmp/a.mp3")};
    RDModal::queue(open);
    RDModal::Answer many;
    many.kind = QStringLiteral("open files");
    many.files = QStringList{QStringLiteral("/tmp/a.mp3"), QStringLiteral("/tmp/B.WAV")};
    RDModal::queue(many);
    RDModal::Answer folder;
    folder.kind = QStringLiteral("folder");
    folder.files = QStringList{QStringLiteral("/tmp/export")};
    RDModal::queue(folder);

    EXPECT_EQ(RDModal::getOpenFileName(nullptr, QStringLiteral("Media"), QString(), QStringLiteral("Audio (*.mp3)")),
              QStringLiteral("/tmp/a.mp3"));
    EXPECT_EQ(RDModal::getOpenFileNames(nullptr, QStringLiteral("Media"), QString(), QString()), many.files);
    EXPECT_EQ(RDModal::getExistingDirectory(nullptr, QStringLiteral("Export"), QString()),
              QStringLiteral("/tmp/export"));
    // All three scripted answers were used up, so the save picker below finds none queued and
    // counts as unscripted.
    EXPECT_EQ(RDModal::pendingAnswers(), 0);

    // While capture lives, every call with no answer is listed by its kind, so the empty save
    // result is checked together with the "save file" report it caused.
    PaUiTest::CaptureUnscripted capture;
    EXPECT_TRUE(RDModal::getSaveFileName(nullptr, QStringLiteral("Save"), QString(), QString()).isEmpty());
    EXPECT_EQ(capture.kinds(), QStringList{QStringLiteral("save file")});
    // The scripted pickers and the unscripted save picker are all recorded, by title, in call
    // order.
    EXPECT_EQ(RDModal::takeShown(), (QStringList{QStringLiteral("Media"), QStringLiteral("Media"),
                                                 QStringLiteral("Export"), QStringLiteral("Save")}));
}

// With realExec set, the queued answer lets the given lambda really run dialog.exec(). After 50 ms
// the watchdog ends it, the result is Rejected, and "watchdog expired: " plus the kind is reported
// as unscripted.
TEST(RDModalTest, ARealRunThatOutlastsItsWatchdogIsEndedAndReported)
{
    QDialog dialog;
    RDModal::Answer run;
    run.realExec = true;
    run.watchdogMs = 50;
    RDModal::queue(run);
    PaUiTest::CaptureUnscripted capture;
    EXPECT_EQ(RDModal::run(QStringLiteral("dialog:QDialog"), QString(), 0, [&] { return dialog.exec(); }, &dialog),
              QDialog::Rejected);
    EXPECT_EQ(capture.kinds(), QStringList{QStringLiteral("watchdog expired: dialog:QDialog")});
}

// Only a test binary keeps the kinds and texts of the modals run; with the
// record off, as in the program, runs leave nothing behind and still
// answer.
TEST(RDModalTest, RecordIsKeptOnlyWhileATestHasItOn)
{
    // With recording off, the three runs below still return 1 and are still reported three times,
    // but nothing is kept for takeShown.
    RDModal::setRecordingForTesting(false);
    PaUiTest::CaptureUnscripted capture(1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(RDModal::run(QStringLiteral("alert"), QStringLiteral("box %1").arg(i), 0, [] { return 0; }), 1);
    RDModal::setRecordingForTesting(true);
    EXPECT_TRUE(RDModal::takeShown().isEmpty());
    EXPECT_EQ(capture.kinds().size(), 3);

    // Recording is back on, so this single run is kept. takeShown with a kind returns the texts of
    // that kind's runs only.
    RDModal::run(QStringLiteral("alert"), QStringLiteral("seen"), 0, [] { return 0; });
    EXPECT_EQ(RDModal::takeShown(QStringLiteral("alert")), QStringList{QStringLiteral("seen")});
}

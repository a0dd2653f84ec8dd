/*
 * Gives UI tests a clean state for each test, scoped helpers that swap a global hook and put it
 * back, and mouse input sent straight to widgets. A gtest listener, appended at static
 * initialisation, runs before each test: it clears scripted modal answers, turns on recording,
 * empties the shown list, makes any unscripted modal a test failure and puts the real clock back.
 * ManualClock, CaptureUnscripted and TestLanguage each set a global in their constructor and
 * restore it in their destructor.
 */
#include "UiTestSupport.h"

#include "RDLocalize.h"
#include "RDModal.h"
#include "RDTimer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QMouseEvent>
#include <QWidget>

#include <memory>

namespace {

// The default handler records a gtest failure naming the dialog kind and text, then answers 0 so
// the code under test goes on.
int failUnscripted(const QString &kind, const QString &text)
{
    ADD_FAILURE() << "modal run without a scripted answer: " << qPrintable(kind) << " \"" << qPrintable(text)
                  << "\"";
    return 0;
}

// Each test starts with no leftover answers and the failing handler.
class ModalGuard : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo &) override
    {
        RDModal::clearAnswers();
        RDModal::setRecordingForTesting(true);
        RDModal::takeShown();
        RDModal::setUnscriptedHandler(failUnscripted);
        RDTimer::setManualClockForTesting(false);
    }
};

// Runs once at static initialisation, before any test starts; gtest takes ownership of the
// appended listener.
const bool g_installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ModalGuard);
    return true;
}();

} // namespace

namespace PaUiTest {

ManualClock::ManualClock()
{
    RDTimer::setManualClockForTesting(true);
}

ManualClock::~ManualClock()
{
    RDTimer::setManualClockForTesting(false);
}

void ManualClock::advance(int ms)
{
    RDTimer::advanceForTesting(ms);
}

struct CaptureUnscripted::State
{
    QStringList kinds;
    RDModal::Handler previous;
};

// Saves the current handler, then installs one that records each unscripted kind and always
// answers `result`.
CaptureUnscripted::CaptureUnscripted(int result)
    : m_state(new State)
{
    m_state->previous = RDModal::unscriptedHandler();
    State *state = m_state;
    RDModal::setUnscriptedHandler([state, result](const QString &kind, const QString &) {
        state->kinds.append(kind);
        return result;
    });
}

CaptureUnscripted::~CaptureUnscripted()
{
    // The previous handler is restored before the state is deleted, because the installed lambda
    // points into that state.
    RDModal::setUnscriptedHandler(m_state->previous);
    delete m_state;
}

QStringList CaptureUnscripted::kinds() const
{
    return m_state->kinds;
}

struct TestLanguage::State
{
    QTemporaryDir dir;
    QString oldDir;
    QString oldLanguage;
    bool written = false;
};

// Writes `lines` as Test.txt in a fresh temporary folder and points the language folder there. It
// does not switch the language itself.
TestLanguage::TestLanguage(const QByteArray &lines)
    : m_state(new State)
{
    m_state->oldDir = RDLocalize::languageDir();
    m_state->oldLanguage = RDLocalize::language();
    QFile file(m_state->dir.path() + QStringLiteral("/Test.txt"));
    // False when the folder could not be made, the file could not be opened or the write was
    // short; isValid reports this.
    m_state->written = m_state->dir.isValid() && file.open(QIODevice::WriteOnly) && file.write(lines) == lines.size();
    file.close();
    RDLocalize::setLanguageDir(m_state->dir.path());
}

TestLanguage::~TestLanguage()
{
    RDLocalize::setLanguageDir(m_state->oldDir);
    // The folder is restored first, so the old language loads from its own folder.
    RDLocalize::changeLanguage(m_state->oldLanguage);
    delete m_state;
}

bool TestLanguage::isValid() const
{
    return m_state->written;
}

// Sends a press and then a release at `pos` in widget coordinates, both synchronously. The press
// holds `button` and the release holds none.
void click(QWidget *widget, Qt::MouseButton button, const QPoint &pos)
{
    const QPoint global = widget->mapToGlobal(pos);
    QMouseEvent press(QEvent::MouseButtonPress, pos, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, global, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void drag(QWidget *widget, const QPoint &from, const QPoint &to)
{
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    QMouseEvent press(QEvent::MouseButtonPress, from, from + origin, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // Global positions stay those of the press-time origin: a window that
    // moves under the mouse must not see its own move as mouse travel.
    const QPoint mid = (from + to) / 2;
    // Sends two moves with the left button held, the first halfway and the second at `to`. For
    // example, a drag from (0,0) to (10,4) moves at (5,2) and then at (10,4).
    for (const QPoint &p : {mid, to}) {
        QMouseEvent move(QEvent::MouseMove, p, p + origin, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, to, to + origin, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

} // namespace PaUiTest

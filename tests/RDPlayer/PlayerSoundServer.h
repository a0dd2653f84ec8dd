#pragma once

#include "TestSupport.h"

#include <QString>

// The private PulseAudio server (one null sink) that the player tests play
// into. Qt Multimedia's sound client connects once per process, to the
// server it reaches first, and stays with it: a server started later, or
// one started again, is never used. So one server serves the whole test
// process. In a run of several tests it is started before the first test,
// whichever test first plays sound; a run of one test starts it when that
// test asks for it. It is stopped after the last test.
namespace PlayerSoundServer {

// Name of the server's null sink.
extern const char *const kSink;

// Starts the server on first use; false with `error` set when it could not
// be started. A test without it skips, or fails on CI (PA_MISSING_TOOL).
bool ensure(QString *error);

} // namespace PlayerSoundServer

// In a test body or SetUp: makes sure the server runs, else fails the test
// on CI and skips it elsewhere, with the reason.
#define PLAYER_SOUND_SERVER_OR_SKIP()                                                                         \
    do {                                                                                                      \
        QString soundServerError_;                                                                            \
        if (!PlayerSoundServer::ensure(&soundServerError_))                                                   \
            PA_MISSING_TOOL() << "no PulseAudio server: " << soundServerError_.toStdString();                 \
    } while (0)

#include "PlayerSoundServer.h"

#include "PulseServerProcess.h"

#include <gtest/gtest.h>

#include <mutex>

namespace PlayerSoundServer {

const char *const kSink = "pa_player_sink";

namespace {

const int kStartTimeoutMs = 10000;

std::mutex g_lock;
PulseServerProcess *g_server = nullptr;
bool g_tried = false;
bool g_started = false;
QString g_error;

// Starts the server ahead of a run of several tests, and stops it after
// the last test of any run.
class SoundServerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (::testing::UnitTest::GetInstance()->test_to_run_count() > 1) {
            QString error;
            ensure(&error);
        }
    }

    void TearDown() override
    {
        std::lock_guard<std::mutex> lock(g_lock);
        delete g_server; // stops it and points clients back where they were
        g_server = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment *const g_environment =
    ::testing::AddGlobalTestEnvironment(new SoundServerEnvironment);

} // namespace

bool ensure(QString *error)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_tried) {
        // A failed start is not tried again: Qt's sound client has made up
        // its mind by then, if anything played.
        g_tried = true;
        g_server = new PulseServerProcess(QString::fromLatin1(kSink), QStringLiteral("PlayerSink"));
        g_started = g_server->start(kStartTimeoutMs);
        g_error = g_server->errorText();
    }
    *error = g_error;
    return g_started && g_server;
}

} // namespace PlayerSoundServer

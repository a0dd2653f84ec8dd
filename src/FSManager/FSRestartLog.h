#pragma once

// Tells the log of the switch's restarts without a line for each one, so a
// switch that ends again as soon as it starts cannot flood the log: the
// first restart of a burst is told at once, those that follow are counted and
// told together at most once per interval. Times are steady-clock seconds
// (monotonicSeconds); the caller writes the lines.
class FSRestartLog
{
public:
    explicit FSRestartLog(double intervalSeconds = 60.0) : m_interval(intervalSeconds) {}

    // A restart at `now`. Returns how many restarts the line to write now
    // tells of (this one and those counted since the last line), or 0 when
    // this one is only counted.
    int restarted(double now);
    // Restarts counted and not yet told; when their line is due.
    int pending() const { return m_pending; }
    double pendingDue() const { return m_lastLine + m_interval; }
    // The counted restarts, when their line is due at `now` (0 otherwise);
    // the line written for them counts as the last line.
    int takePending(double now);
    // When the last line was written; meaningless before the first.
    double lastLine() const { return m_lastLine; }

private:
    double m_interval;
    double m_lastLine = 0;
    bool m_anyLine = false;
    int m_pending = 0;
};

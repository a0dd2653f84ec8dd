#pragma once

#include <QString>
#include <QtGlobal>

namespace PaTest {

// The messages the program's log writes through Qt's message handler while
// this lives, from any thread; the handler before it is put back when it
// goes. One at a time.
class CapturedLog
{
public:
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog &) = delete;
    CapturedLog &operator=(const CapturedLog &) = delete;

    // The messages that hold `part`.
    int count(const QString &part) const;
    // Every message, one after the other as written.
    QString all() const;

private:
    QtMessageHandler m_previous = nullptr;
};

} // namespace PaTest

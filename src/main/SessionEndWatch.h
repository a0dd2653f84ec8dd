#pragma once

#include <QObject>

#include <functional>

// Watches the application for the end a desktop session gives it: the
// session manager's "die" reaches Qt as a quit event from the platform,
// which would otherwise close every window as if the operator had, the main
// window's exit question among them. The watch takes the event and calls
// `ends` instead, so that the program ends as it does on SIGTERM.
class SessionEndWatch : public QObject
{
    Q_OBJECT
public:
    explicit SessionEndWatch(const std::function<void()> &ends, QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_ends;
};

/*
 * Turns SIGTERM, SIGINT and SIGHUP into an ordinary quit of the Qt event loop through a Unix
 * socket pair kept at file scope. The handler writes to one end; a socket notifier on the other
 * end wakes the loop, which drains the socket and quits.
 */
#include "quitonsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// [0] is written by the handler, [1] read by the event loop.
int signalSockets[2] = {-1, -1};

// SIGHUP: the terminal the program was started from has gone.
const int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

QuitOnSignals::QuitOnSignals(QObject *p_parent)
    : QObject(p_parent)
{
    // Non-blocking, so a full socket makes the handler's write fail instead of blocking inside the
    // handler. On failure no handler is installed and the signals keep their previous actions.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalSockets) != 0) {
        qWarning("Cannot watch for SIGTERM, SIGINT and SIGHUP: %s", qPrintable(qt_error_string(errno)));
        return;
    }
    m_notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignals::quit);

    struct sigaction action = {};
    action.sa_handler = &QuitOnSignals::handleSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : quitSignals) {
        struct sigaction previous = {};
        if (number == SIGHUP && ::sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        // Only signals whose handler was really installed are recorded, so the destructor resets
        // just those.
        if (::sigaction(number, &action, nullptr) == 0)
            m_handled.append(number);
    }
}

QuitOnSignals::~QuitOnSignals()
{
    // A null notifier means the socket pair failed and nothing was installed.
    if (!m_notifier)
        return;
    // Handlers go back to default before the sockets close, so a late signal cannot write to a
    // closed descriptor.
    for (const int number : std::as_const(m_handled))
        std::signal(number, SIG_DFL);
    delete m_notifier;
    ::close(signalSockets[0]);
    ::close(signalSockets[1]);
    signalSockets[0] = signalSockets[1] = -1;
}

void QuitOnSignals::handleSignal(int)
{
    // Only async-signal-safe calls here.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
    // Restored so the interrupted code never sees the write's errno.
    errno = savedErrno;
}

void QuitOnSignals::quit()
{
    char bytes[16];
    // Reads until nothing is left (read returns 0 or fails with EAGAIN), so several signals lead
    // to one quit.
    while (::read(signalSockets[1], bytes, sizeof bytes) > 0) {
    }
    QCoreApplication::quit();
}

// A plug-in for the start-up test: it opens the port, then, once the main
// window is up, reports what the window shows and closes it as a user would.

#include <QGuiApplication>
#include <QIcon>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

void closeMainWindowWhenShown()
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer] {
        const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
        for (QWindow *window : windows) {
            if (!window->isVisible() || !window->property("buildDate").isValid())
                continue;
            timer->stop();
            const QList<QSize> sizes = QGuiApplication::windowIcon().availableSizes();
            std::printf("buildDate=%s\n", qPrintable(window->property("buildDate").toString()));
            std::printf("iconSize=%dx%d\n", sizes.isEmpty() ? 0 : sizes.first().width(),
                        sizes.isEmpty() ? 0 : sizes.first().height());
            std::fflush(stdout);
            window->close();
            return;
        }
    });
    timer->start();
}

} // namespace

extern "C" Q_DECL_EXPORT bool Initialise(int p_port)
{
    closeMainWindowWhenShown();
    return p_port == 5009;
}

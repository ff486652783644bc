// Hosting the thread's reactor in Qt's event loop, for programs that run one (the desktop
// program, the tests): Qt watches the reactor's one descriptor and lets it dispatch what is
// due, so windows, Qt's own timers and signals, and the engine share one loop. A program
// without a QCoreApplication never links this file and runs the reactor directly.
//
// Linked into every program that links a window library or a test main (they name the
// anchor below, see cmake/VornakLibrary.cmake and tests/CMakeLists.txt).

#include "platform/Reactor.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>

extern "C" {
// Referenced by the link of every Qt program, so that this file's start-up hook is linked.
extern const int vornak_qt_host_anchor;
const int vornak_qt_host_anchor = 0;
}

namespace vornak::platform {

namespace {

class QtReactorHost final : public QObject, public ReactorHost {
  public:
    QtReactorHost(Reactor& reactor, QObject* parent)
        : QObject(parent), m_reactor(reactor),
          m_notifier(static_cast<qintptr>(reactor.descriptor()), QSocketNotifier::Read, this) {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, this,
                         [this] { m_reactor.dispatch(std::chrono::milliseconds(0)); });
        m_reactor.setHost(this);
    }

    ~QtReactorHost() override {
        if (m_reactor.host() == this) m_reactor.setHost(nullptr);
    }

  private:
    Reactor& m_reactor;
    QSocketNotifier m_notifier;
};

// The application's thread: its reactor is hosted for as long as the application lives.
void hostApplicationThread() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() != QThread::currentThread()) return;
    Reactor& reactor = Reactor::current();
    if (reactor.host()) return;
    new QtReactorHost(reactor, app); // owned by the application
}

} // namespace

} // namespace vornak::platform

namespace {
void hostApplicationThread() {
    vornak::platform::hostApplicationThread();
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(hostApplicationThread)

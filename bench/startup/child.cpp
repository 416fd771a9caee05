#include "child.h"

#include "clock.h"
#include "micropythongui.h"
#include "pagechannel.h"
#include "startup.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A page keeps its web channel to itself; the shared pages module exposes no sign that its
// channel is up. What any page does have is the channel's message handler on the transport: it
// passes a signal on to the named object only once the host's answer to the channel's set-up has
// created that object, and in the same task the page's own set-up callback has run. So the probe
// hands the handler a signal for "bridge" whose arguments notice being read. Nobody listens to that
// signal, so nothing in the page changes; before set-up the handler's console warning is muted.
const QString kBridgeProbe = QStringLiteral(R"JS((function () {
  var transport = window.qt && window.qt.webChannelTransport;
  if (typeof QWebChannelMessageTypes !== 'object' || !transport ||
      typeof transport.onmessage !== 'function')
    return false;
  var reached = false;
  var warn = console.warn;
  console.warn = function () {};
  try {
    transport.onmessage({ data: { type: QWebChannelMessageTypes.signal, object: 'bridge', signal: -1,
                                  args: { get probe() { reached = true; return 0; } } } });
  } finally {
    console.warn = warn;
  }
  return reached;
})())JS");

// How long a page whose channel is not up yet waits before it is asked again.
constexpr int kProbeRetryMs = 2;

class Milestones {
public:
    explicit Milestones(std::int64_t t0Ns) : m_t0(t0Ns) {}

    void mark(const char* name) { markAt(name, monotonicNs()); }
    void markAt(const char* name, std::int64_t ns) { m_marks.emplace_back(name, double(ns - m_t0) / 1e6); }

    // Prints the report; the process goes on (pages keep drawing, so memory sampled after this is
    // the settled program's) until the parent's word arrives on standard input.
    void report() const {
        std::string line = kReportPrefix;
        char field[96];
        for (const auto& m : m_marks) {
            std::snprintf(field, sizeof field, "%s=%.3f ", m.first, m.second);
            line += field;
        }
        line.back() = '\n';
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }

private:
    std::int64_t m_t0;
    std::vector<std::pair<const char*, double>> m_marks;
};

[[noreturn]] void fail(const char* reason) {
    std::printf("%s%s\n", kFailurePrefix, reason);
    std::fflush(stdout);
    _exit(2);
}

// Stamps the MapNotify of the main window's own X window: the moment the X server has mapped it.
class MapWatcher final : public QAbstractNativeEventFilter {
public:
    MapWatcher(const QWidget& window, Milestones& marks) : m_window(window), m_marks(marks) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override {
        Q_UNUSED(result)
        if (m_seen || eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
            return false;
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (map->window == xcb_window_t(m_window.internalWinId())) {
            m_seen = true;
            m_marks.mark("mapped");
        }
        return false;
    }

private:
    const QWidget& m_window;
    Milestones& m_marks;
    bool m_seen = false;
};

using ScriptRunner = std::function<void(const QString& script, std::function<void(bool)> done)>;

// Ready once both pages have finished loading, the window's own load flags hold, and both
// pages' channels are up.
class Readiness {
public:
    Readiness(Milestones& marks, std::function<bool()> flagsHold, ScriptRunner upper, ScriptRunner lower)
        : m_marks(marks), m_flagsHold(std::move(flagsHold)) {
        m_pages[0].run = std::move(upper);
        m_pages[0].loadedMark = "upper_loaded";
        m_pages[0].connectedMark = "upper_bridge";
        m_pages[1].run = std::move(lower);
        m_pages[1].loadedMark = "lower_loaded";
        m_pages[1].connectedMark = "lower_bridge";
    }

    void loadFinished(int which, bool ok) {
        Page& page = m_pages[which];
        if (!ok)
            fail(which == 0 ? "the upper page did not load" : "the lower page did not load");
        if (page.loaded)
            return;
        page.loaded = true;
        m_marks.mark(page.loadedMark);
        probe(which);
    }

private:
    struct Page {
        ScriptRunner run;
        const char* loadedMark = "";
        const char* connectedMark = "";
        bool loaded = false;
        bool connected = false;
    };

    void probe(int which) {
        m_pages[which].run(kBridgeProbe, [this, which](bool up) {
            if (!up) {
                QTimer::singleShot(kProbeRetryMs, [this, which] { probe(which); });
                return;
            }
            m_pages[which].connected = true;
            m_marks.mark(m_pages[which].connectedMark);
            if (m_pages[0].connected && m_pages[1].connected) {
                if (!m_flagsHold())
                    fail("both pages are up but the window's load flags are not set");
                m_marks.mark("ready");
                m_marks.report();
            }
        });
    }

    Milestones& m_marks;
    std::function<bool()> m_flagsHold;
    Page m_pages[2];
};

// A line or the end on standard input means the parent has its figures. The child then exits
// without tearing anything down: the web engine's own shutdown is not start-up.
void exitOnParentsWord(QObject* owner) {
    auto* word = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, owner);
    QObject::connect(word, &QSocketNotifier::activated, [] { _exit(0); });
}

// Exactly the program's start-up (main.cpp), with the stamps around it.
int runProgram(int argc, char** argv, Milestones& marks, bool watchMap) {
    registerIconResources();
    quietenBridgeWarnings();
    std::vector<char*> args = programArguments(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    QApplication app(count, args.data());
    installChineseTranslations(app);
    setUpApplicationStyle(app);
    marks.mark("app");
    exitOnParentsWord(&app);
    micropythongui w;
    marks.mark("window");

    MapWatcher mapWatcher(w, marks);
    if (watchMap)
        app.installNativeEventFilter(&mapWatcher);

    auto runner = [](PageChannel* channel) {
        return [channel](const QString& script, std::function<void(bool)> done) {
            channel->call(script, [done = std::move(done)](const PageResult& r) { done(r.isTrue()); });
        };
    };
    Readiness ready(
        marks, [&w] { return w.loadf && w.bloadf; }, runner(w.upperChannel()), runner(w.lowerChannel()));
    // Connected after the window's own handlers, so its flags are already set when these run.
    QObject::connect(w.browser, &QWebEngineView::loadFinished,
                     [&ready](bool ok) { ready.loadFinished(0, ok); });
    QObject::connect(w.browser2, &QWebEngineView::loadFinished,
                     [&ready](bool ok) { ready.loadFinished(1, ok); });

    w.show(); // as main() shows it: the window chose its state
    marks.mark("shown");
    return app.exec();
}

// The least a program with two web views and their channels does: what the web engine costs by
// itself, before any page of ours.
int runBare(int& argc, char** argv, Milestones& marks, bool watchMap, const QString& pageDir) {
    QApplication app(argc, argv);
    marks.mark("app");
    exitOnParentsWord(&app);
    QMainWindow window;
    // The program's window size, so both draw the same area.
    window.resize(1280, 900);
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    QWebEngineView* views[2];
    const char* pages[2] = {kBareUpperPage, kBareLowerPage};
    for (int i = 0; i < 2; ++i) {
        views[i] = new QWebEngineView(central);
        auto* channel = new QWebChannel(views[i]);
        channel->registerObject(QStringLiteral("bridge"), new QObject(channel));
        views[i]->page()->setWebChannel(channel);
        views[i]->load(QUrl::fromLocalFile(QDir(pageDir).absoluteFilePath(QString::fromLatin1(pages[i]))));
        layout->addWidget(views[i]);
    }
    window.setCentralWidget(central);
    marks.mark("window");

    MapWatcher mapWatcher(window, marks);
    if (watchMap)
        app.installNativeEventFilter(&mapWatcher);

    auto runner = [](QWebEngineView* view) {
        return [view](const QString& script, std::function<void(bool)> done) {
            view->page()->runJavaScript(script, [done = std::move(done)](const QVariant& v) {
                done(v.type() == QVariant::Bool && v.toBool());
            });
        };
    };
    Readiness ready(
        marks, [] { return true; }, runner(views[0]), runner(views[1]));
    for (int i = 0; i < 2; ++i)
        QObject::connect(views[i], &QWebEngineView::loadFinished,
                         [&ready, i](bool ok) { ready.loadFinished(i, ok); });

    window.showNormal();
    marks.mark("shown");
    return app.exec();
}

} // namespace

bool parseChildArguments(int argc, char** argv, ChildOptions& out, QString& error) {
    if (argc < 3 || std::strcmp(argv[1], kChildSwitch) != 0) {
        error = QStringLiteral("not a child command line");
        return false;
    }
    if (std::strcmp(argv[2], "program") == 0)
        out.kind = ChildOptions::Kind::Program;
    else if (std::strcmp(argv[2], "bare") == 0)
        out.kind = ChildOptions::Kind::Bare;
    else {
        error = QStringLiteral("unknown child kind: %1").arg(QString::fromLocal8Bit(argv[2]));
        return false;
    }
    bool haveT0 = false;
    for (int i = 3; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--t0") == 0 && hasValue) {
            out.t0Ns = std::strtoll(argv[++i], nullptr, 10);
            haveT0 = out.t0Ns > 0;
        } else if (std::strcmp(argv[i], "--map") == 0) {
            out.watchMap = true;
        } else if (std::strcmp(argv[i], "--page-dir") == 0 && hasValue) {
            out.pageDir = QString::fromLocal8Bit(argv[++i]);
        }
        // Anything else is Qt's (QApplication takes its own options).
    }
    if (!haveT0) {
        error = QStringLiteral("--t0 is missing");
        return false;
    }
    if (out.kind == ChildOptions::Kind::Bare && out.pageDir.isEmpty()) {
        error = QStringLiteral("--page-dir is missing");
        return false;
    }
    return true;
}

int runChild(int& argc, char** argv, const ChildOptions& options, std::int64_t enteredNs) {
    Milestones marks(options.t0Ns);
    marks.markAt("main", enteredNs);
    if (options.kind == ChildOptions::Kind::Program)
        return runProgram(argc, argv, marks, options.watchMap);
    return runBare(argc, argv, marks, options.watchMap, options.pageDir);
}

// The shell as shipped (the real web client embedded), plus a page script that reports
// the first contentful paint to a local collector:  corvane-desktop-bench <port>
// Used only by the start-up benchmark.
#include <cstdlib>
#include <string>

#include "lib/run.hpp"

int main(int argc, char** argv) {
    const std::string port = argc > 1 ? argv[1] : "54822";
    corvane::RunOptions options;
    options.adjust_context = [port](corvane::AppContext& context) {
        for (auto& d : context.config.csp)
            if (d.name == "connect-src") d.sources.push_back("http://127.0.0.1:" + port);
        context.bridge_script += "\n;new PerformanceObserver((list) => { for (const e of list.getEntries()) "
                                 "if (e.name === 'first-contentful-paint') fetch('http://127.0.0.1:" +
                                 port +
                                 "/paint', { method: 'POST', body: String(performance.timeOrigin + e.startTime) "
                                 "}); }).observe({ type: 'paint', buffered: true });\n";
    };
    corvane::run(options);
}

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
        // The same report as startup.mjs gives the browser's page.
        context.bridge_script +=
            "\n;new PerformanceObserver((list) => { for (const e of list.getEntries())\n"
            "  if (e.name === 'first-contentful-paint') { const o = performance.timeOrigin;\n"
            "    const n = performance.getEntriesByType('navigation')[0] || {};\n"
            "    fetch('http://127.0.0.1:" + port + "/paint', { method: 'POST', body: JSON.stringify({ fcp: o + e.startTime,\n"
            "      origin: o, response: o + (n.responseEnd || 0), ready: n.domContentLoadedEventEnd ? o + "
            "n.domContentLoadedEventEnd : 0 }) }); }\n"
            "  }).observe({ type: 'paint', buffered: true });\n";
    };
    corvane::run(options);
}

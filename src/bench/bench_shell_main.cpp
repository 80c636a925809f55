// The shell as shipped (the real web client embedded), plus the page script that reports
// the first paint and the usable sign-in form to a local collector (the file named by
// CORVANE_BENCH_PAGE_REPORT):  corvane-desktop-bench <port>
// Used only by the start-up benchmark.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/run.hpp"

int main(int argc, char** argv) {
    const std::string port = argc > 1 ? argv[1] : "54822";
    corvane::RunOptions options;
    options.adjust_context = [port](corvane::AppContext& context) {
        for (auto& d : context.config.csp)
            if (d.name == "connect-src") d.sources.push_back("http://127.0.0.1:" + port);
        // The same report as startup.mjs gives the browser's page, from the file it names.
        if (const char* file = std::getenv("CORVANE_BENCH_PAGE_REPORT")) {
            std::ifstream in(file);
            std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (std::size_t at; (at = report.find("@PORT@")) != std::string::npos;) report.replace(at, 6, port);
            context.bridge_script += "\n" + report;
        }
    };
    corvane::run(options);
}

// The shell as shipped (the real web client embedded), plus the page script that reports
// the first paint and the usable sign-in form to a local collector (the file named by
// CORVANE_BENCH_PAGE_REPORT):  corvane-desktop-bench <port> [<backend port>]
// With a backend port, the page may also reach a local backend there, and a session in
// CORVANE_BENCH_SESSION (the backend's answer to a sign-in) is stored where the web client
// keeps it before its scripts run. Used only by the benchmarks.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/run.hpp"

int main(int argc, char** argv) {
    const std::string port = argc > 1 ? argv[1] : "54822";
    const std::string backend_port = argc > 2 ? argv[2] : "";
    corvane::RunOptions options;
    options.adjust_context = [port, backend_port](corvane::AppContext& context) {
        for (auto& d : context.config.csp) {
            if (d.name != "connect-src") continue;
            d.sources.push_back("http://127.0.0.1:" + port);
            if (!backend_port.empty()) {
                d.sources.push_back("http://127.0.0.1:" + backend_port);
                d.sources.push_back("ws://127.0.0.1:" + backend_port);
            }
        }
        if (const char* session = std::getenv("CORVANE_BENCH_SESSION")) {
            nlohmann::json key = "corvane-auth", value = std::string(session);
            context.bridge_script += "\ntry { if (location.protocol !== 'about:') localStorage.setItem(" + key.dump() +
                                     ", " + value.dump() + "); } catch (e) {}\n";
        }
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

#include "host/web_process_ahead.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "host/gl_probes.hpp"
#include "lib/data_location.hpp"

extern char** environ;

namespace corvane {
namespace {

// WebKit::WebProcessMain(int, char**), which the web process's own program calls.
constexpr const char* kEntry = "_ZN6WebKit14WebProcessMainEiPPc";
// Set only in the started copy's environment: the entry point it enters.
constexpr const char* kEntryVariable = "CORVANE_WEB_PROCESS_AHEAD_ENTRY";
constexpr std::string_view kProgram = "/WebKitWebProcess";
// Set only in the started copy's environment: the program's process id (the copy's end of
// the socket is its descriptor 3).
constexpr const char* kHelperVariable = "CORVANE_WEB_PROCESS_AHEAD_PARENT";
constexpr std::uint32_t kMagic = 0x57504131;  // "WPA1"
// What one start may carry; a larger one goes through the system's spawn.
constexpr std::size_t kMaxMessage = 128 * 1024;
constexpr std::size_t kMaxDescriptors = 16;
constexpr std::size_t kMaxStrings = 8192;

using EntryPoint = int (*)(int, char**);

struct Header {
    std::uint32_t magic;
    std::uint32_t argc;
    std::uint32_t envc;
    std::uint32_t descriptors;
    std::uint64_t default_signals;  // bit n-1: signal n back to its default action
    std::uint64_t blocked_signals;  // the signal mask the program starts with
};

std::atomic<bool> ready{false};
int channel = -1;  // our end of the socket to the waiting copy
pid_t waiting_pid = -1;

// --- the waiting copy ---------------------------------------------------------------

std::uint64_t to_bits(const sigset_t& set) {
    std::uint64_t bits = 0;
    for (int s = 1; s <= 64; ++s)
        if (sigismember(&set, s) == 1) bits |= std::uint64_t{1} << (s - 1);
    return bits;
}

sigset_t from_bits(std::uint64_t bits) {
    sigset_t set;
    sigemptyset(&set);
    for (int s = 1; s <= 64; ++s)
        if (bits & (std::uint64_t{1} << (s - 1))) sigaddset(&set, s);
    return set;
}

// The system's GL driver, loaded (and its libraries bound) ahead of WebKit's first use
// of EGL, which otherwise loads it on the way to the first paint. Every Mesa driver
// is one file under several names, so the software one's name stands for all.
void load_graphics_driver() {
    void* egl = dlopen("libEGL_mesa.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!egl) return;
    std::string dir;
    if (const char* paths = std::getenv("LIBGL_DRIVERS_PATH"); paths && *paths) {
        dir = std::string(paths).substr(0, std::string_view(paths).find(':'));
    } else {
        Dl_info info{};
        void* sym = dlsym(egl, "__egl_Main");
        if (!sym || !dladdr(sym, &info) || !info.dli_fname) return;
        dir = info.dli_fname;
        dir = dir.substr(0, dir.rfind('/')) + "/dri";
    }
    dlopen((dir + "/swrast_dri.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
}

[[noreturn]] void wait_and_enter(int socket, pid_t parent, EntryPoint entry) {
    // Gone with the program if it never needs us.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    prctl(PR_SET_NAME, "WebKitWebProces");
    load_graphics_driver();

    std::vector<char> buffer(kMaxMessage);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
    iovec io{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n <= 0) _exit(0);  // the program ended or started its web process itself
    if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || static_cast<std::size_t>(n) < sizeof(Header)) _exit(127);

    std::vector<int> received;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const auto* fds = reinterpret_cast<const int*>(CMSG_DATA(c));
        received.insert(received.end(), fds, fds + count);
    }
    Header h;
    std::memcpy(&h, buffer.data(), sizeof h);
    std::size_t targets_size = std::size_t{h.descriptors} * sizeof(int);
    if (h.magic != kMagic || h.descriptors != received.size() || h.descriptors > kMaxDescriptors ||
        h.argc == 0 || std::size_t{h.argc} + h.envc > kMaxStrings ||
        sizeof h + targets_size > static_cast<std::size_t>(n))
        _exit(127);
    std::vector<int> targets(h.descriptors);
    std::memcpy(targets.data(), buffer.data() + sizeof h, targets_size);

    // The strings, each ended by a NUL inside the message.
    std::vector<char*> strings;
    char* p = buffer.data() + sizeof h + targets_size;
    char* end = buffer.data() + n;
    for (std::size_t i = 0; i < std::size_t{h.argc} + h.envc; ++i) {
        auto* nul = static_cast<char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
        if (!nul) _exit(127);
        strings.push_back(p);
        p = nul + 1;
    }

    // Descriptors to their numbers: first all out of the way, then each into place.
    int above = 0;
    for (int t : targets) {
        if (t < 0) _exit(127);
        above = std::max(above, t + 1);
    }
    for (int& fd : received) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, std::max(above, 3));
        if (moved < 0) _exit(127);
        close(fd);
        fd = moved;
    }
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (dup2(received[i], targets[i]) < 0) _exit(127);
    for (int fd : received) close(fd);
    close(socket);

    sigset_t blocked = from_bits(h.blocked_signals);
    for (int s = 1; s <= 64; ++s)
        if (h.default_signals & (std::uint64_t{1} << (s - 1))) signal(s, SIG_DFL);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);

    std::vector<char*> argv(strings.begin(), strings.begin() + h.argc);
    argv.push_back(nullptr);
    auto* env = new char*[h.envc + 1];
    for (std::size_t i = 0; i < h.envc; ++i) env[i] = strings[h.argc + i];
    env[h.envc] = nullptr;
    environ = env;

    prctl(PR_SET_PDEATHSIG, 0);
    const char* base = std::strrchr(argv[0], '/');
    prctl(PR_SET_NAME, base ? base + 1 : argv[0]);
    std::exit(entry(static_cast<int>(h.argc), argv.data()));
}

// --- this program's side ------------------------------------------------------------

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The C library's own spawn functions.
struct Real {
    int (*init)(posix_spawn_file_actions_t*) = next<decltype(init)>("posix_spawn_file_actions_init");
    int (*destroy)(posix_spawn_file_actions_t*) = next<decltype(destroy)>("posix_spawn_file_actions_destroy");
    int (*adddup2)(posix_spawn_file_actions_t*, int, int) = next<decltype(adddup2)>("posix_spawn_file_actions_adddup2");
    int (*spawn)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[],
                 char* const[]) = next<decltype(spawn)>("posix_spawn");
};

const Real& real() {
    static const Real functions;
    return functions;
}

// The duplications (from, to) each file-actions object holds, as the spawn functions
// were called.
using Duplications = std::vector<std::pair<int, int>>;
std::mutex actions_mutex;
std::unordered_map<const void*, Duplications>& recorded() {
    static auto* map = new std::unordered_map<const void*, Duplications>();
    return *map;
}

// The copy is no longer waited for (`ready` already taken back): it ends.
void end_waiting_copy() {
    close(channel);
    kill(waiting_pid, SIGKILL);
    waitpid(waiting_pid, nullptr, 0);
}

// The start as one message; false when it has something the waiting copy does not do.
bool hand_over(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
               const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    Duplications dup2;
    if (actions) {
        std::lock_guard lock(actions_mutex);
        auto it = recorded().find(actions);
        std::size_t known = it == recorded().end() ? 0 : it->second.size();
        // Any other action (close, open, change of folder) is left to the system.
#ifdef __GLIBC__
        if (static_cast<std::size_t>(actions->__used) != known) return false;
#else
        return false;
#endif
        if (known) dup2 = it->second;
    }
    short flags = 0;
    sigset_t defaults, blocked;
    sigemptyset(&defaults);
    pthread_sigmask(SIG_SETMASK, nullptr, &blocked);  // what exec would keep
    if (attr) {
        if (posix_spawnattr_getflags(attr, &flags) != 0) return false;
        if (flags & ~(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)) return false;
        if ((flags & POSIX_SPAWN_SETSIGDEF) && posix_spawnattr_getsigdefault(attr, &defaults) != 0) return false;
        if ((flags & POSIX_SPAWN_SETSIGMASK) && posix_spawnattr_getsigmask(attr, &blocked) != 0) return false;
    }
    // The standard streams the program would inherit, where the start does not set them.
    for (int std_fd = 0; std_fd <= 2; ++std_fd) {
        bool set = false;
        for (auto& [from, to] : dup2) set = set || to == std_fd;
        if (!set && fcntl(std_fd, F_GETFD) >= 0) dup2.emplace_back(std_fd, std_fd);
    }
    if (dup2.size() > kMaxDescriptors) return false;

    std::uint32_t argc = 0, envc = 0;
    std::string strings;
    for (; argv[argc]; ++argc) strings.append(argv[argc]).push_back('\0');
    for (; envp && envp[envc]; ++envc) strings.append(envp[envc]).push_back('\0');
    if (argc == 0 || argc + envc > kMaxStrings || std::strcmp(argv[0], path) != 0) return false;

    Header h{kMagic, argc, envc, static_cast<std::uint32_t>(dup2.size()), to_bits(defaults), to_bits(blocked)};
    std::string message(reinterpret_cast<const char*>(&h), sizeof h);
    std::vector<int> fds;
    for (auto& [from, to] : dup2) {
        message.append(reinterpret_cast<const char*>(&to), sizeof to);
        fds.push_back(from);
    }
    message += strings;
    if (message.size() > kMaxMessage) return false;

    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)] = {};
    iovec io{message.data(), message.size()};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    ssize_t sent;
    do sent = sendmsg(channel, &msg, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(message.size())) return false;
    close(channel);
    channel = -1;
    if (pid) *pid = waiting_pid;
    return true;
}

bool is_web_process(const char* path) {
    std::string_view p = path ? path : "";
    return p.size() > kProgram.size() && p.substr(p.size() - kProgram.size()) == kProgram;
}

// The started copy turns aside here, before the program's own start-up (its main prints,
// opens, parses) would run.
__attribute__((constructor(101))) void enter_if_started_copy() {
    const char* value = std::getenv(kHelperVariable);
    if (!value) return;
    char* rest = nullptr;
    long parent = std::strtol(value, &rest, 10);
    const char* name = std::getenv(kEntryVariable);
    auto entry = reinterpret_cast<EntryPoint>(dlsym(RTLD_DEFAULT, name ? name : kEntry));
    if (entry && rest && rest != value && *rest == '\0' && parent > 1) wait_and_enter(3, static_cast<pid_t>(parent), entry);
    _exit(127);
}

}  // namespace

WebKitInternals WebKitInternals::built_against() {
    return {kEntry, WEBKIT_MAJOR_VERSION, WEBKIT_MINOR_VERSION, WEBKIT_MICRO_VERSION};
}

bool webkit_internals_usable(AheadStart outcome) {
    return outcome != AheadStart::switched_off && outcome != AheadStart::other_webkit;
}

AheadStart start_web_process_ahead(const WebKitInternals& internals) {
    real();  // looked up now: later, another thread may hold the loader's lock for a while
    const char* off = std::getenv("CORVANE_WEB_PROCESS_AHEAD");
    if (off && std::string_view(off) == "0") return AheadStart::switched_off;
    // The library that is loaded, not the headers the program was compiled with.
    const unsigned major = webkit_get_major_version(), minor = webkit_get_minor_version(),
                   micro = webkit_get_micro_version();
    if (major != internals.major || minor != internals.minor || micro != internals.micro) {
        std::fprintf(stderr,
                     "corvane: WebKitGTK %u.%u.%u is not the release %u.%u.%u this program was built with; "
                     "its web process starts the ordinary way\n",
                     major, minor, micro, internals.major, internals.minor, internals.micro);
        return AheadStart::other_webkit;
    }
    auto entry = reinterpret_cast<EntryPoint>(dlsym(RTLD_DEFAULT, internals.entry.c_str()));
    if (!entry) return AheadStart::no_entry_point;

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return AheadStart::failed;
    // Its end as descriptor 3 of the copy (a number of its own first, so that the
    // duplication always makes a new descriptor).
    int theirs = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    close(pair[1]);
    if (theirs < 0) {
        close(pair[0]);
        return AheadStart::failed;
    }
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    env_strings.push_back(std::string(kHelperVariable) + "=" + std::to_string(getpid()));
    env_strings.push_back(std::string(kEntryVariable) + "=" + internals.entry);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The program by its own file (which an update may have replaced under its name),
    // named in ps by its path.
    std::string self = "/proc/self/exe";
    std::string name = executable_path().value_or(self).string();
    char* argv[] = {name.data(), nullptr};
    posix_spawn_file_actions_t actions;
    real().init(&actions);
    real().adddup2(&actions, theirs, 3);
    pid_t pid = -1;
    int r = real().spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    real().destroy(&actions);
    close(theirs);
    if (r != 0) {
        close(pair[0]);
        return AheadStart::failed;
    }
    channel = pair[0];
    waiting_pid = pid;
    ready = true;
    return AheadStart::started;
}

}  // namespace corvane

// --- the spawn functions, as this program sees them ---------------------------------
// Defined in the program, they take the place of the C library's for every library in
// it; each passes on to the C library's own.

extern "C" {

int posix_spawn_file_actions_init(posix_spawn_file_actions_t* actions) {
    int r = corvane::real().init(actions);
    std::lock_guard lock(corvane::actions_mutex);
    corvane::recorded().erase(actions);
    return r;
}

int posix_spawn_file_actions_destroy(posix_spawn_file_actions_t* actions) {
    {
        std::lock_guard lock(corvane::actions_mutex);
        corvane::recorded().erase(actions);
    }
    return corvane::real().destroy(actions);
}

int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t* actions, int from, int to) {
    int r = corvane::real().adddup2(actions, from, to);
    if (r == 0) {
        std::lock_guard lock(corvane::actions_mutex);
        corvane::recorded()[actions].emplace_back(from, to);
    }
    return r;
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const given_envp[]) {
    // Settings meant for this process alone are left out of the program's environment.
    char* const* envp = given_envp;
    std::vector<char*> kept;
    if (given_envp) {
        char* const* end = given_envp;
        while (*end) ++end;
        if (std::any_of(given_envp, end, corvane::is_own_gl_setting)) {
            std::remove_copy_if(given_envp, end, std::back_inserter(kept), corvane::is_own_gl_setting);
            kept.push_back(nullptr);
            envp = kept.data();
        }
    }
    if (corvane::is_web_process(path)) {
        if (corvane::ready.exchange(false)) {
            if (corvane::hand_over(pid, path, actions, attr, argv, envp)) return 0;
            corvane::end_waiting_copy();
        }
    } else if (corvane::ready) {
        // The web process started some other way (through a sandbox, say): the copy
        // would only wait.
        for (char* const* a = argv; a && *a; ++a)
            if (corvane::is_web_process(*a) && corvane::ready.exchange(false)) corvane::end_waiting_copy();
    }
    return corvane::real().spawn(pid, path, actions, attr, argv, envp);
}

}  // extern "C"

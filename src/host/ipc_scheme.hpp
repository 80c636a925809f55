// The command channel: the page POSTs a command to <ipc origin>/<name> with JSON
// arguments (or raw bytes plus headers) and receives the JSON text of the answer, or a
// non-2xx answer whose body is the failure's message.
//
// Calls are accepted only from a page of the application's origin shown in one of our
// windows, and they run on the main thread one at a time, in the order they arrived.
// While a modal dialog runs its own loop, arriving calls wait and run after it.
#pragma once

#include <deque>
#include <memory>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace corvane {

class Application;
struct PendingCall;

class CommandChannel {
public:
    explicit CommandChannel(Application& app) : app_(app) {}
    void register_on(WebKitWebContext* context);

    void begin_modal() { ++modal_; }
    void end_modal();

    void on_request(WebKitURISchemeRequest* request);
    void drain();

private:
    void dispatch(PendingCall& pending);

    Application& app_;
    std::deque<std::shared_ptr<PendingCall>> queue_;
    bool draining_ = false;
    int modal_ = 0;
};

// Keeps arriving commands waiting while it lives.
class ModalScope {
public:
    explicit ModalScope(CommandChannel& channel) : channel_(channel) { channel_.begin_modal(); }
    ~ModalScope() { channel_.end_modal(); }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    CommandChannel& channel_;
};

}  // namespace corvane

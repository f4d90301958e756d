#pragma once
// `App`, the second object bound to the pages: the edition number, and the start hook that keeps
// the window context through which the back end's events ("online") reach the pages.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "operation/event_sink.hpp"

namespace quorvel::bridge {

class App {
  public:
    // The window context: what the transport that shows the pages gives the start hook.
    using Context = std::shared_ptr<operation::EventSink>;

    // `publish` puts the context into the process-wide slot that the registry sends through.
    explicit App(std::function<void(Context)> publish = {}) : publish_(std::move(publish)) {}

    // The edition number. The pages show the controls of edition 2 only when it is 2.
    int Version() const { return 0; }

    // Start hook: runs once when the window has started, before the pages load.
    void startup(Context ctx) {
        {
            std::lock_guard lock(mu_);
            ctx_ = ctx;
        }
        if (publish_) publish_(std::move(ctx));
    }

    // Empty until the start hook has run.
    Context context() const {
        std::lock_guard lock(mu_);
        return ctx_;
    }

  private:
    std::function<void(Context)> publish_;
    mutable std::mutex mu_;
    Context ctx_;
};

}  // namespace quorvel::bridge

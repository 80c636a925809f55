// Hands work from any thread to the main thread, in the order it was posted.
#pragma once

#include <functional>

namespace corvane {

void post_to_main(std::function<void()> work);

}  // namespace corvane

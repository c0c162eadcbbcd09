#include "http/body.hpp"

namespace tachline::http {

net::awaitable<void> RequestBody::discard_rest() {
    for (;;) {
        const bool more = co_await discard_some();
        if (!more) break;
    }
}

}  // namespace tachline::http

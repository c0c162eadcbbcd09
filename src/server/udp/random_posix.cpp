#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "server/udp/token_store.hpp"

namespace tachline::udp {

Token random_token() {
    Token token{};
    std::size_t filled = 0;
    while (filled < token.size()) {
        const ssize_t n = ::getrandom(token.data() + filled, token.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        // Without the system's random source no token could be trusted.
        if (n <= 0) std::abort();
        filled += static_cast<std::size_t>(n);
    }
    return token;
}

}  // namespace tachline::udp

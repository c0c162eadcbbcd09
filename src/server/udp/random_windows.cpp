#include <windows.h>

#include <bcrypt.h>

#include <cstdlib>

#include "server/udp/token_store.hpp"

namespace tachline::udp {

Token random_token() {
    Token token{};
    // Without the system's random source no token could be trusted.
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, token.data(), static_cast<ULONG>(token.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        std::abort();
    return token;
}

}  // namespace tachline::udp

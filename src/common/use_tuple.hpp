#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tachline {

/// Completion token of the coroutines' waits: a failed operation comes back as an error
/// code beside its result, never as an exception.
inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace tachline

#include "http/address_limit.hpp"

namespace tachline::http {

std::optional<AddressLimit::Lease> AddressLimit::admit(const boost::asio::ip::address& address) {
    const std::lock_guard lock(mutex_);
    std::size_t& count = open_[address];
    if (count >= per_address_) return std::nullopt;
    ++count;
    return std::optional<Lease>(std::in_place, *this, address);
}

std::size_t AddressLimit::open(const boost::asio::ip::address& address) {
    const std::lock_guard lock(mutex_);
    const auto found = open_.find(address);
    return found == open_.end() ? 0 : found->second;
}

void AddressLimit::release(const boost::asio::ip::address& address) {
    const std::lock_guard lock(mutex_);
    const auto found = open_.find(address);
    if (found != open_.end() && --found->second == 0) open_.erase(found);
}

}  // namespace tachline::http

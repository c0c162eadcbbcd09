#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/ip/address.hpp>

namespace tachline::http {

/// Counts the open connections of each client address, so that one host cannot take every
/// descriptor from the others.
class AddressLimit {
public:
    explicit AddressLimit(std::size_t per_address) : per_address_(per_address) {}
    AddressLimit(const AddressLimit&) = delete;
    AddressLimit& operator=(const AddressLimit&) = delete;

    /// One admitted connection; gives its place back when destroyed.
    class Lease {
    public:
        Lease(AddressLimit& limit, boost::asio::ip::address address) : limit_(&limit), address_(address) {}
        Lease(Lease&& other) noexcept : limit_(std::exchange(other.limit_, nullptr)), address_(other.address_) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (limit_ != nullptr) limit_->release(address_);
        }

    private:
        AddressLimit* limit_;
        boost::asio::ip::address address_;
    };

    /// A place for one more connection from the address, or none when it holds all of its own.
    std::optional<Lease> admit(const boost::asio::ip::address& address);

    /// Connections the address holds now.
    std::size_t open(const boost::asio::ip::address& address);

private:
    void release(const boost::asio::ip::address& address);

    const std::size_t per_address_;
    /// Taken by the accepting thread and by the workers whose connections end.
    std::mutex mutex_;
    /// Addresses with at least one open connection.
    std::map<boost::asio::ip::address, std::size_t> open_;
};

}  // namespace tachline::http

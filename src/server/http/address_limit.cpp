/*
 * Decides whether a new connection gets a place, counting open ones per address, per /64 and in
 * all. admit() checks the caps under one mutex and, near a cap, marks an idle connection as
 * leaving for the caller to close. kept() takes the mark back if the connection proved busy, and
 * release(), run by the lease's destructor, removes it from all counts. by_count_ mirrors the
 * group counts, so that the largest groups are asked first.
 */
#include "server/http/address_limit.hpp"

#include <algorithm>

namespace tachline::http {

namespace {

/// More descriptors than this are never planned for, whatever the process may open.
constexpr std::uint64_t descriptors_planned_at_most = std::uint64_t{1} << 20;

}  // namespace

// With 16,384 descriptors the total is 16,320 and the room 1,020; with 100, too few for the
// reserve, they are 50 and 3. Both are at least 1.
ConnectionCaps ConnectionCaps::for_descriptors(std::optional<std::uint64_t> descriptors) {
    const std::uint64_t limit = std::min(descriptors.value_or(descriptors_without_limit), descriptors_planned_at_most);
    // A limit too low for the reserve (a test's, or a tiny system's) still gives half to clients.
    const std::uint64_t total = limit > 2 * reserved_descriptors ? limit - reserved_descriptors : std::max<std::uint64_t>(1, limit / 2);
    ConnectionCaps caps;
    caps.total = static_cast<std::size_t>(total);
    caps.room = std::max<std::size_t>(1, caps.total / room_share);
    return caps;
}

boost::asio::ip::address AddressLimit::counted_address(const Address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

boost::asio::ip::address AddressLimit::prefix_of(const Address& counted) {
    if (!counted.is_v6()) return counted;
    boost::asio::ip::address_v6::bytes_type bytes = counted.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes);
}

AddressLimit::Admission AddressLimit::admit(const Address& address, const boost::asio::any_io_executor& executor,
                                            Clock::time_point now) {
    const Address counted = counted_address(address);
    const Address prefix = prefix_of(counted);
    const std::lock_guard lock(mutex_);
    Admission admission;
    const auto own = addresses_.find(counted);
    // Connections asked to close stay in slots until released, so they still count here; at this
    // cap nothing is evicted for the newcomer.
    if (own != addresses_.end() && own->second.slots.size() >= caps_.per_address) return admission;
    // The descriptors of the connections asked to close are not free yet: nobody else is asked.
    if (total_ >= caps_.total + closing_overshoot) {
        admission.closing_in_flight = true;
        return admission;
    }

    // A full /64 makes room among its own addresses first: the devices of a LAN share it.
    const auto group = prefixes_.find(prefix);
    if (group != prefixes_.end() && group->second.count - group->second.leaving >= caps_.per_prefix) {
        admission.evict = idle_in_prefix(group->second, now);
        if (!admission.evict) return admission;
        mark_leaving(*admission.evict);
    } else if (total_ - leaving_ + caps_.room >= caps_.total) {
        // With a total of 16,320 and a room of 1,020 this starts at 15,300 connections not
        // leaving. Finding none idle is no refusal yet: places remain up to the total.
        admission.evict = idle_anywhere(now);
        // After kept() the count may exceed the total. One eviction is then not enough, and evict
        // is set although the newcomer gets no lease.
        if (admission.evict) mark_leaving(*admission.evict);
    }
    // The one asked to close makes room for this one, though its descriptor goes a moment later.
    if (total_ - leaving_ >= caps_.total) return admission;

    auto slot = std::make_shared<ConnectionSlot>(executor, counted, prefix, now);
    addresses_[counted].slots.push_back(slot);
    PrefixEntry& entry = prefixes_[prefix];
    entry.members.insert(counted);
    recount(prefix, entry.count, entry.count + 1);
    ++entry.count;
    ++total_;
    admission.lease.emplace(*this, std::move(slot));
    return admission;
}

void AddressLimit::kept(ConnectionSlot& slot) {
    const std::lock_guard lock(mutex_);
    if (slot.counted_ && slot.leaving_) unmark_leaving(slot);
}

std::size_t AddressLimit::open(const Address& address) {
    const std::lock_guard lock(mutex_);
    const auto found = addresses_.find(counted_address(address));
    return found == addresses_.end() ? 0 : found->second.slots.size();
}

std::size_t AddressLimit::open_total() {
    const std::lock_guard lock(mutex_);
    return total_;
}

void AddressLimit::release(ConnectionSlot& slot) {
    const std::lock_guard lock(mutex_);
    // Done while the group still exists: prefixes_[] in unmark_leaving() would otherwise create it
    // anew.
    if (slot.leaving_) unmark_leaving(slot);
    slot.counted_ = false;
    const auto own = addresses_.find(slot.address);
    if (own != addresses_.end()) {
        auto& slots = own->second.slots;
        const auto at = std::find_if(slots.begin(), slots.end(), [&](const auto& held) { return held.get() == &slot; });
        if (at != slots.end()) {
            *at = std::move(slots.back());
            slots.pop_back();
        }
    }
    const auto group = prefixes_.find(slot.prefix);
    if (group != prefixes_.end()) {
        recount(slot.prefix, group->second.count, group->second.count - 1);
        --group->second.count;
        // The group's members and addresses_ must both lose the address, since the idle searches
        // look up each member with at(), which throws when it is missing.
        if (own != addresses_.end() && own->second.slots.empty()) group->second.members.erase(slot.address);
        if (group->second.count == 0) prefixes_.erase(group);
    }
    if (own != addresses_.end() && own->second.slots.empty()) addresses_.erase(own);
    --total_;
}

void AddressLimit::mark_leaving(ConnectionSlot& slot) {
    slot.leaving_ = true;
    ++prefixes_[slot.prefix].leaving;
    ++leaving_;
}

void AddressLimit::unmark_leaving(ConnectionSlot& slot) {
    slot.leaving_ = false;
    --prefixes_[slot.prefix].leaving;
    --leaving_;
}

// The count is part of the set's key, so a change from 3 to 4 erases {3, prefix} and inserts {4,
// prefix}; a group with no connections has no pair. A wrong before would leave a stale pair
// behind.
void AddressLimit::recount(const Address& prefix, std::size_t before, std::size_t after) {
    if (before > 0) by_count_.erase({before, prefix});
    if (after > 0) by_count_.insert({after, prefix});
}

std::shared_ptr<ConnectionSlot> AddressLimit::longest_idle(const AddressEntry& entry, Clock::time_point now) const {
    std::shared_ptr<ConnectionSlot> found;
    for (const auto& slot : entry.slots) {
        // Read once, as the mutex does not guard it and the connection may turn busy at any
        // moment. A busy one has the greatest time point and is skipped below.
        const Clock::time_point from = slot->evictable_from();
        if (slot->leaving_ || from > now) continue;
        if (!found || from < found->evictable_from()) found = slot;
    }
    return found;
}

std::shared_ptr<ConnectionSlot> AddressLimit::idle_in_prefix(const PrefixEntry& prefix, Clock::time_point now) const {
    std::vector<const AddressEntry*> members;
    for (const Address& member : prefix.members) members.push_back(&addresses_.at(member));
    // Of addresses holding 5, 3 and 1 connections, the one with 5 is searched first; the next gets
    // its turn only if that one has none to give.
    std::stable_sort(members.begin(), members.end(),
                     [](const AddressEntry* a, const AddressEntry* b) { return a->slots.size() > b->slots.size(); });
    for (const AddressEntry* member : members) {
        if (auto found = longest_idle(*member, now)) return found;
    }
    return nullptr;
}

std::shared_ptr<ConnectionSlot> AddressLimit::idle_anywhere(Clock::time_point now) const {
    // Stops at the first group with an idle connection: one of 40 connections gives up one idle
    // for 2 s before a group of 5 loses one idle for an hour.
    for (const auto& [count, prefix] : by_count_) {
        std::shared_ptr<ConnectionSlot> found;
        for (const Address& member : prefixes_.at(prefix).members) {
            auto candidate = longest_idle(addresses_.at(member), now);
            if (candidate && (!found || candidate->evictable_from() < found->evictable_from())) found = std::move(candidate);
        }
        if (found) return found;
    }
    return nullptr;
}

}  // namespace tachline::http

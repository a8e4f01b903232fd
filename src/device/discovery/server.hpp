// The discovery listeners: one UDP socket per local address that sends the
// query once and collects the replies.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "device/discovery/reply.hpp"
#include "platform/udp_socket.hpp"

namespace vx::discovery {

class DiscoveryServer;

// How many replies one discovery run keeps at most, over all its listeners.
// A site's networks hold a few hundred controllers; past this the run is
// being flooded, and every further reply is dropped, so that memory stays
// bounded whatever answers.
inline constexpr std::size_t MAX_REPLIES_PER_RUN = 4096;

// The records a run may still keep, shared by its listeners.
class ReplyBudget {
public:
    explicit ReplyBudget(std::size_t replies = MAX_REPLIES_PER_RUN) : left_(replies) {}
    // One record's worth; false once the budget is spent.
    bool take();

private:
    std::atomic<std::size_t> left_;
};

// Reads one datagram for the listener that received it. Keeps nothing but
// its share of the run's budget: handlers made from one budget keep at most
// that many records together.
class DiscoveryHandler {
public:
    DiscoveryHandler() : DiscoveryHandler(std::make_shared<ReplyBudget>()) {}
    explicit DiscoveryHandler(std::shared_ptr<ReplyBudget> budget) : budget_(std::move(budget)) {}

    void handle(std::string_view datagram, const platform::Endpoint& sender, DiscoveryServer& server) const;

private:
    std::shared_ptr<ReplyBudget> budget_;
};

// One listener. Creation binds the socket to (address, port) and sends the
// query to the /24 broadcast address of that address, from and to the same
// port. Binding or sending failures reach the creator; the socket is closed.
class DiscoveryServer {
public:
    // How long one pass of the loop waits for a datagram.
    static constexpr std::chrono::milliseconds POLL_INTERVAL{500};
    // Large enough for a few hundred replies arriving at the same instant.
    static constexpr int RECEIVE_BUFFER_BYTES = 4 * 1024 * 1024;
    // A longer datagram is no controller's reply (theirs are about a hundred
    // bytes): it is dropped unread, so no record holds more than this.
    static constexpr std::size_t MAX_DATAGRAM_BYTES = 2048;

    explicit DiscoveryServer(const platform::Endpoint& address, DiscoveryHandler handler = {});
    virtual ~DiscoveryServer() = default;
    DiscoveryServer(const DiscoveryServer&) = delete;
    DiscoveryServer& operator=(const DiscoveryServer&) = delete;

    // Runs the loop until a stop is requested: wait for a datagram, handle
    // it, then the per-pass hook.
    void serve_forever();
    // Requests a stop and waits until the loop has ended.
    void shutdown();

    const platform::Endpoint& server_address() const { return address_; }
    const std::vector<device_data>& devices() const { return devices_; }
    void add_device(device_data record) { devices_.push_back(std::move(record)); }

protected:
    // Called after every pass of the loop.
    virtual void service_actions() {}
    void request_stop() { stop_requested_ = true; }

private:
    void server_activate();
    void mark_ended();

    platform::UdpSocket socket_;
    platform::Endpoint address_;  // as bound (the real port when 0 was asked for)
    DiscoveryHandler handler_;
    std::vector<device_data> devices_;

    std::atomic<bool> stop_requested_{false};
    std::mutex mutex_;
    std::condition_variable ended_signal_;
    bool ended_ = false;
};

// A listener that stops itself once `timelimit` seconds have passed since
// its creation began.
class DiscoveryServerAuto : public DiscoveryServer {
public:
    using Clock = std::chrono::steady_clock;

    explicit DiscoveryServerAuto(const platform::Endpoint& address, DiscoveryHandler handler = {},
                                 double timelimit = 3.0);

    // Runs until the time limit and returns the records collected.
    std::vector<device_data> serve_forever();

protected:
    void service_actions() override;

private:
    DiscoveryServerAuto(Clock::time_point started_at, const platform::Endpoint& address, DiscoveryHandler handler,
                        double timelimit);

    Clock::time_point started_at_;
    std::chrono::duration<double> timelimit_;
    bool stop_sent_ = false;
};

}  // namespace vx::discovery

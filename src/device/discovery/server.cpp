/*
 * Listens for discovery replies. The constructor binds a UDP socket and broadcasts the query.
 * serve_forever then passes each whole datagram to the handler, which spends one unit of the run's
 * shared budget for each parsed record. shutdown() raises the atomic stop flag and waits until the
 * loop reports its end; the automatic variant raises that flag itself once its time runs out.
 */
#include "device/discovery/server.hpp"

#include <array>

#include "device/model/constants.hpp"

namespace vx::discovery {

bool ReplyBudget::take() {
    std::size_t left = left_.load();
    // On failure compare_exchange_weak reloads `left`, so the loop ends either with the decrement
    // done or with nothing left; with one unit and two callers, one gets true and the other sees
    // 0.
    while (left > 0 && !left_.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

void DiscoveryHandler::handle(std::string_view datagram, const platform::Endpoint& sender,
                              DiscoveryServer& server) const {
    auto record = parse_discovery_reply(datagram, sender.address, server.server_address().address);
    // Parsing comes first, so only replies that yield a record spend the budget.
    if (!record || !budget_->take()) return;
    record->local_address = server.server_address().address;
    server.add_device(std::move(*record));
}

DiscoveryServer::DiscoveryServer(const platform::Endpoint& address, DiscoveryHandler handler)
    : handler_(handler) {
    socket_.bind(address);
    // Read back so that a requested port 0 becomes the real port before the query is sent from it.
    address_ = socket_.local_endpoint();
    socket_.set_receive_buffer(RECEIVE_BUFFER_BYTES);
    server_activate();
}

void DiscoveryServer::server_activate() {
    // Always the /24 broadcast, whatever the interface's real netmask.
    const std::string& own = address_.address;
    const platform::Endpoint destination{own.substr(0, own.rfind('.')) + ".255", address_.port};
    socket_.set_broadcast(true);
    socket_.send_to(std::as_bytes(std::span(model::VX_UDP_DISCOVERY_MSG)), destination);
}

void DiscoveryServer::serve_forever() {
    {
        std::lock_guard lock(mutex_);
        ended_ = false;
    }
    // However the loop ends, a waiting shutdown() must learn of it.
    struct MarkEnded {
        DiscoveryServer& server;
        // Runs even when a receive or the handler throws.
        ~MarkEnded() { server.mark_ended(); }
    } mark_ended_on_exit{*this};

    std::vector<std::byte> buffer(MAX_DATAGRAM_BYTES);
    while (!stop_requested_) {
        if (socket_.wait_readable(POLL_INTERVAL)) {
            const auto received = socket_.receive_from(buffer);
            if (!received.truncated)
                handler_.handle(std::string_view(reinterpret_cast<const char*>(buffer.data()), received.size),
                                received.sender, *this);
        }
        // Runs on every pass, with or without a datagram, so the time limit is seen within about
        // one poll interval even when nothing arrives.
        service_actions();
    }
}

void DiscoveryServer::mark_ended() {
    // Clearing the request lets a later serve_forever run instead of ending at once.
    stop_requested_ = false;
    std::lock_guard lock(mutex_);
    ended_ = true;
    ended_signal_.notify_all();
}

void DiscoveryServer::shutdown() {
    request_stop();
    std::unique_lock lock(mutex_);
    ended_signal_.wait(lock, [this] { return ended_; });
}

DiscoveryServerAuto::DiscoveryServerAuto(const platform::Endpoint& address, DiscoveryHandler handler,
                                         double timelimit)
    : DiscoveryServerAuto(Clock::now(), address, handler, timelimit) {}

// The clock is read before the base binds the socket: the limit counts from
// the start of creation.
DiscoveryServerAuto::DiscoveryServerAuto(Clock::time_point started_at, const platform::Endpoint& address,
                                         DiscoveryHandler handler, double timelimit)
    : DiscoveryServer(address, handler), started_at_(started_at), timelimit_(timelimit) {}

std::vector<device_data> DiscoveryServerAuto::serve_forever() {
    DiscoveryServer::serve_forever();
    return devices();
}

void DiscoveryServerAuto::service_actions() {
    if (!stop_sent_ && Clock::now() - started_at_ >= timelimit_) {
        stop_sent_ = true;
        request_stop();
    }
}

}  // namespace vx::discovery

/*
 * Gathers discovery replies by running one listener per local address and merging what they find.
 * find_ips picks the addresses of the interfaces that have gateways. run_discovery_on drops
 * link-local addresses and then serves the listeners in one of three ways: a pool in which each
 * listener stops itself, a pool whose listeners are shut down after the caller sleeps the time
 * limit, or one listener at a time on its own thread. All listeners of a run share one
 * DiscoveryHandler. Results are concatenated without removing duplicate devices.
 */
#include "device/discovery/discovery.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "common/errors.hpp"
#include "device/discovery/server.hpp"
#include "platform/thread_pool.hpp"

namespace vx::discovery {
namespace {

constexpr std::size_t POOL_WORKERS = 5;

// Keeps fractional seconds such as 2.5 for sleep_for instead of truncating them to whole seconds.
std::chrono::duration<double> seconds(double value) { return std::chrono::duration<double>(value); }

void add_unique(std::vector<std::string>& set, const std::string& value) {
    if (std::find(set.begin(), set.end(), value) == set.end()) set.push_back(value);
}

// Strategy 2: every query goes out before any listener serves; each listener
// stops itself.
std::vector<device_data> self_stopping_listeners(const std::vector<std::string>& addresses, double timelimit,
                                                 std::uint16_t port) {
    std::vector<std::unique_ptr<DiscoveryServerAuto>> servers;
    platform::ThreadPool pool(POOL_WORKERS);  // released before the servers: its workers are joined first
    const DiscoveryHandler handler;  // one budget for the whole run
    for (const auto& address : addresses)
        servers.push_back(
            std::make_unique<DiscoveryServerAuto>(platform::Endpoint{address, port}, handler, timelimit));

    std::mutex results_mutex;
    std::vector<device_data> results;
    std::vector<std::future<void>> finished;
    for (auto& server : servers) {
        finished.push_back(pool.submit([&results_mutex, &results, listener = server.get()] {
            std::vector<device_data> found;
            try {
                found = listener->serve_forever();
            } catch (const std::exception&) {
                return;  // a listener that fails while serving adds nothing
            }
            // The lock is held only while appending, so listeners serve in parallel and merge one
            // at a time, in the order they finish.
            std::lock_guard lock(results_mutex);
            results.insert(results.end(), std::make_move_iterator(found.begin()),
                           std::make_move_iterator(found.end()));
        }));
    }
    // Waiting on every future before returning keeps `results` and the mutex alive while tasks may
    // still write to them.
    for (auto& done : finished) done.wait();
    return results;
}

// Strategy 1: listeners served until shut down by the caller.
std::vector<device_data> shut_down_listeners(const std::vector<std::string>& addresses, double timelimit,
                                             std::uint16_t port) {
    std::vector<std::unique_ptr<DiscoveryServer>> servers;
    platform::ThreadPool pool(POOL_WORKERS);
    const DiscoveryHandler handler;  // one budget for the whole run
    for (const auto& address : addresses)
        servers.push_back(std::make_unique<DiscoveryServer>(platform::Endpoint{address, port}, handler));
    for (auto& server : servers) {
        // A listener that throws while serving is not reported; its devices() are still read
        // below.
        pool.submit([listener = server.get()] {
            try {
                listener->serve_forever();
            } catch (const std::exception&) {
            }
        });
    }
    // The calling thread sleeps the whole time limit, however soon the replies arrive.
    std::this_thread::sleep_for(seconds(timelimit));
    std::vector<device_data> results;
    for (auto& server : servers) {
        server->shutdown();
        results.insert(results.end(), server->devices().begin(), server->devices().end());
    }
    return results;
}

// One listener served on a thread of its own for `timelimit` seconds.
std::vector<device_data> serve_single(const platform::Endpoint& address, double timelimit,
                                      const DiscoveryHandler& handler) {
    DiscoveryServer server(address, handler);
    std::thread serving([&server] {
        try {
            server.serve_forever();
        } catch (const std::exception&) {
        }
    });
    std::this_thread::sleep_for(seconds(timelimit));
    server.shutdown();
    std::vector<device_data> devices = server.devices();
    // Joining before the return keeps the thread from outliving `server`, which it holds by
    // reference.
    serving.join();
    return devices;
}

}  // namespace

// Collects the interface of each gateway, then every IPv4 address on those interfaces, keeping the
// first occurrence of each. A ValueError from either query discards any addresses already gathered
// and returns the addresses of the host's own name instead.
std::vector<std::string> find_ips(const NetworkQuery& query) {
    std::vector<std::string> addresses;
    try {
        std::vector<std::string> interfaces;
        for (const auto& gateway : query.gateways()) interfaces.push_back(gateway.interface);
        for (const auto& interface : interfaces)
            for (const auto& address : query.ipv4_addresses(interface)) add_unique(addresses, address);
    } catch (const ValueError&) {
        return query.own_host_addresses();
    }
    return addresses;
}

std::vector<device_data> run_discovery_on(const std::vector<std::string>& all_addresses, double timelimit,
                                          std::uint16_t port, int version) {
    std::vector<std::string> addresses;
    for (const auto& address : all_addresses)
        if (!address.starts_with("169.254")) addresses.push_back(address);

    // Any version other than 1 or 2, such as 0, falls through to one address at a time for a fixed
    // 3.0 seconds each and ignores `timelimit`: three addresses take about nine seconds.
    if (version == 2) return self_stopping_listeners(addresses, timelimit, port);
    if (version == 1) return shut_down_listeners(addresses, timelimit, port);
    std::vector<device_data> results;
    const DiscoveryHandler handler;  // one budget for the whole run
    for (const auto& address : addresses) {
        auto found = serve_single(platform::Endpoint{address, port}, 3.0, handler);
        results.insert(results.end(), found.begin(), found.end());
    }
    return results;
}

std::vector<device_data> run_discovery_all(double timelimit, std::uint16_t port, int version) {
    return run_discovery_on(find_ips(), timelimit, port, version);
}

std::vector<device_data> run_discovery_single(const platform::Endpoint& address, double timelimit) {
    // Uses a fresh handler that is shared with no other run.
    return serve_single(address, timelimit, DiscoveryHandler{});
}

}  // namespace vx::discovery

// Listeners on loopback: a fake controller bound to 127.0.0.255 hears the
// query that a listener on 127.0.0.1 sends to its /24 broadcast address.
#include <gtest/gtest.h>

#include <thread>

#include "common/errors.hpp"
#include "device/discovery/discovery.hpp"
#include "device/discovery/server.hpp"
#include "platform/udp_socket.hpp"

namespace {

using vx::platform::Endpoint;
using vx::platform::UdpSocket;

// Views the string's characters as bytes without copying, so the string must outlive the span.
std::span<const std::byte> bytes(std::string_view text) { return std::as_bytes(std::span(text)); }

// A controller that answers every query with the given replies.
class FakeController {
public:
    explicit FakeController(std::vector<std::string> replies) : replies_(std::move(replies)) {
        socket_.bind({"127.0.0.255", 0});
        port_ = socket_.local_endpoint().port;
    }
    ~FakeController() { stop(); }
    // Ends the answering thread, so that what it recorded can be read.
    void stop() {
        // stop_ is set before the join, and the loop sees it within one 20 ms wait.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::uint16_t port() const { return port_; }
    void start() {
        // Each datagram received is answered with every reply in turn, sent back to its sender.
        thread_ = std::thread([this] {
            std::vector<std::byte> buffer(2048);
            while (!stop_) {
                if (!socket_.wait_readable(std::chrono::milliseconds(20))) continue;
                const auto got = socket_.receive_from(buffer);
                queries_.emplace_back(reinterpret_cast<const char*>(buffer.data()), got.size);
                senders_.push_back(got.sender);
                for (const auto& reply : replies_) socket_.send_to(bytes(reply), got.sender);
            }
        });
    }
    // The answering thread fills these without a lock, so they are read only after stop() has
    // joined it.
    std::vector<std::string> queries_;
    std::vector<Endpoint> senders_;

private:
    UdpSocket socket_;
    std::uint16_t port_ = 0;
    std::vector<std::string> replies_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(DiscoveryServerAuto, SendsTheQueryOnceAndCollectsEveryReply) {
    FakeController controller({"Office\r\n00-04-A3-11-22-33\r\n1.16\r\n3.6\r\n", "bad", "Twice\nM\n3.10x"});
    controller.start();
    // The listener takes the controller's port, and 0.3 bounds how long it collects before
    // serve_forever returns.
    vx::discovery::DiscoveryServerAuto server({"127.0.0.1", controller.port()}, {}, 0.3);
    const auto devices = server.serve_forever();
    controller.stop();

    ASSERT_EQ(controller.queries_.size(), 1u);
    EXPECT_EQ(controller.queries_[0], "Discovery: Who is out there?");
    // The query comes from the listener's own address on the same port number as the controller.
    EXPECT_EQ(controller.senders_[0], (Endpoint{"127.0.0.1", controller.port()}));
    // Three replies give two records: "bad" makes none, and "Twice" has no hardware line, so its
    // hw_version 2.0 comes from "3.10x". "\r\n" lines parse like "\n".
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].ip_address, "127.0.0.255");
    EXPECT_EQ(devices[0].mac_address, "00:04:A3:11:22:33");
    EXPECT_EQ(devices[0].fw_tag, "vx35");
    EXPECT_EQ(devices[1].hw_version, "2.0");
}

TEST(DiscoveryServerAuto, OwnAddressIsIgnored) {
    UdpSocket probe;
    probe.bind({"127.0.0.255", 0});
    const auto port = probe.local_endpoint().port;
    vx::discovery::DiscoveryServerAuto server({"127.0.0.1", port}, {}, 0.2);
    UdpSocket echo;
    echo.bind({"127.0.0.1", 0});  // same address as the listener, another port
    // The datagram comes from the listener's own address on another port, so it is ignored, and
    // the probe never answers.
    echo.send_to(bytes("Me\nM\n1.16\n3.6"), {"127.0.0.1", port});
    EXPECT_TRUE(server.serve_forever().empty());
}

// A reply of exactly the largest size is read; one byte more is no reply.
TEST(DiscoveryServerAuto, DatagramLongerThanAnyReplyIsDropped) {
    UdpSocket controller;
    controller.bind({"127.0.0.255", 0});
    const auto port = controller.local_endpoint().port;
    vx::discovery::DiscoveryServerAuto server({"127.0.0.1", port}, {}, 0.2);
    const std::string rest = "\nM\n1.16\n3.6";
    const std::size_t largest = vx::discovery::DiscoveryServer::MAX_DATAGRAM_BYTES;
    // Padding the name makes the first datagram exactly MAX_DATAGRAM_BYTES long and the second one
    // byte longer, so only the first gives a record.
    controller.send_to(bytes(std::string(largest - rest.size(), 'a') + rest), {"127.0.0.1", port});
    controller.send_to(bytes(std::string(largest + 1 - rest.size(), 'b') + rest), {"127.0.0.1", port});
    const auto devices = server.serve_forever();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, std::string(largest - rest.size(), 'a'));
}

// The listeners of one run share its budget: together they keep no more
// records than it allows, and a datagram that makes no record takes none.
TEST(DiscoveryHandler, ListenersOfARunKeepNoMoreThanItsBudget) {
    // Both servers share one budget of 3. "not a reply" uses none, and the handled replies go A,
    // B, A before the budget runs out, so first keeps 2 and second keeps 1.
    const vx::discovery::DiscoveryHandler handler(std::make_shared<vx::discovery::ReplyBudget>(3));
    vx::discovery::DiscoveryServer first({"127.0.0.1", 0}, handler);
    vx::discovery::DiscoveryServer second({"127.0.0.1", 0}, handler);
    const Endpoint sender{"127.0.0.255", 30403};
    handler.handle("not a reply", sender, first);
    for (int i = 0; i < 5; ++i) {
        handler.handle("A\nM\n1.16\n3.6", sender, first);
        handler.handle("B\nM\n1.16\n3.6", sender, second);
    }
    EXPECT_EQ(first.devices().size(), 2u);
    EXPECT_EQ(second.devices().size(), 1u);
}

TEST(RunDiscovery, SameControllerAnsweringTwiceIsListedTwice) {
    FakeController controller({"A\nM\n1.16\n3.6", "A\nM\n1.16\n3.6"});
    controller.start();
    const auto devices =
        vx::discovery::run_discovery_on({"127.0.0.1", "169.254.3.4"}, 0.3, controller.port(), 2);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0], devices[1]);
}

TEST(RunDiscovery, StrategiesOneAndThreeFindTheSameController) {
    FakeController controller({"A\nM\n1.16\n3.6"});
    controller.start();
    EXPECT_EQ(vx::discovery::run_discovery_on({"127.0.0.1"}, 0.3, controller.port(), 1).size(), 1u);
    EXPECT_EQ(vx::discovery::run_discovery_on({"127.0.0.1"}, 0.3, controller.port(), 3).size(), 1u);
}

TEST(RunDiscovery, NoAddressGivesNothing) {
    // An empty list, or one holding only a link-local address, gives no devices rather than an
    // error.
    EXPECT_TRUE(vx::discovery::run_discovery_on({}, 2.0, 30403, 2).empty());
    EXPECT_TRUE(vx::discovery::run_discovery_on({"169.254.1.1"}, 2.0, 30403, 2).empty());
}

TEST(RunDiscovery, ListenerThatCannotBindFailsTheRun) {
    UdpSocket taken;
    taken.bind({"127.0.0.1", 0});
    const auto port = taken.local_endpoint().port;
    EXPECT_THROW(vx::discovery::run_discovery_on({"127.0.0.1"}, 0.2, port, 2), vx::SocketError);
    // 192.0.2.1 (documentation range) is no address of this host: nothing is sent.
    EXPECT_THROW(vx::discovery::run_discovery_on({"127.0.0.1", "192.0.2.1"}, 0.2, 0, 2), vx::SocketError);
}

// Builds a Gateway for the named interface; its other members are the same in every call.
vx::platform::Gateway gateway(std::string interface) { return {2, "10.0.0.254", std::move(interface), true}; }

TEST(FindIps, OnlyInterfacesWithAGatewayAndNoDuplicates) {
    vx::discovery::NetworkQuery query;
    query.gateways = [] { return std::vector{gateway("eth0"), gateway("eth0"), gateway("wlan0")}; };
    query.ipv4_addresses = [](const std::string& name) {
        if (name == "eth0") return std::vector<std::string>{"192.168.1.20", "192.168.1.21"};
        if (name == "wlan0") return std::vector<std::string>{"10.0.5.7", "192.168.1.20"};
        return std::vector<std::string>{"172.16.0.1"};  // an interface without a gateway
    };
    query.own_host_addresses = [] { return std::vector<std::string>{"never"}; };
    // Only interfaces with a gateway are read, and duplicates are dropped whether they come from a
    // repeated interface or an address on two interfaces. "never" is not returned because the
    // host-name lookup is not used when every interface answers. The test sorts, so it checks no
    // order.
    auto found = vx::discovery::find_ips(query);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"10.0.5.7", "192.168.1.20", "192.168.1.21"}));
}

TEST(FindIps, NoGatewayGivesNoAddress) {
    vx::discovery::NetworkQuery query;
    query.gateways = [] { return std::vector<vx::platform::Gateway>{}; };
    query.own_host_addresses = [] { return std::vector<std::string>{"never"}; };
    EXPECT_TRUE(vx::discovery::find_ips(query).empty());
}

TEST(FindIps, UnknownInterfaceFallsBackToTheHostName) {
    vx::discovery::NetworkQuery query;
    query.gateways = [] { return std::vector{gateway("eth0"), gateway("gone0")}; };
    query.ipv4_addresses = [](const std::string& name) -> std::vector<std::string> {
        if (name == "gone0") throw vx::ValueError("unknown interface");
        return {"192.168.1.20"};
    };
    query.own_host_addresses = [] { return std::vector<std::string>{"10.9.8.7", "10.9.8.6"}; };
    // One interface throwing ValueError makes find_ips return the host name's addresses instead,
    // in their own order, and eth0's address is dropped as well.
    EXPECT_EQ(vx::discovery::find_ips(query), (std::vector<std::string>{"10.9.8.7", "10.9.8.6"}));
}

TEST(FindIps, FailedHostNameLookupFails) {
    vx::discovery::NetworkQuery query;
    query.gateways = [] { return std::vector{gateway("gone0")}; };
    query.ipv4_addresses = [](const std::string&) -> std::vector<std::string> { throw vx::ValueError("x"); };
    query.own_host_addresses = []() -> std::vector<std::string> { throw vx::AddressResolutionError("no name"); };
    // When the fallback host-name lookup fails as well, its AddressResolutionError reaches the
    // caller.
    EXPECT_THROW(vx::discovery::find_ips(query), vx::AddressResolutionError);
}

TEST(NetworkInterfaces, UnknownInterfaceIsAValueFailure) {
    EXPECT_THROW(vx::platform::ipv4_addresses("no-such-if0"), vx::ValueError);
    // Reads the live host: the test expects the loopback interface to be named "lo" and to hold
    // only 127.0.0.1.
    EXPECT_EQ(vx::platform::ipv4_addresses("lo"), std::vector<std::string>{"127.0.0.1"});
}

}  // namespace

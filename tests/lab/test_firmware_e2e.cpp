// The real `vxtools firmware` in the lab: the firmware of a mixed site's
// controllers fetched from a stand-in firmware server on the host
// namespace's loopback, each file once, and a site host that reaches the
// controllers but not the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "lab_support.hpp"
#include "support/firmware_server.hpp"

namespace {

namespace fs = std::filesystem;
using vx::lab::address_of;
using vx::testing::FirmwareServer;
using vx::testing::TempDir;

// The mixed site (tests/lab/controllers.json): two controllers each of
// three tags.
const std::vector<std::string> SITE = {"mx25a", "mx25b", "mx35a", "mx35b", "mx40a", "mx40b"};

class FirmwareInLab : public ::testing::Test {
protected:
    void SetUp() override {
        VX_REQUIRE_LAB();
        server.emplace(std::vector<std::string>{"ip", "netns", "exec", vx::lab::namespace_name("host")});
        server->publish("vx25", "3.02", "vx25-3.02.bin", std::string(40000, '2'));
        server->publish("vx35", "1.20", "vx35-1.20.bin", std::string(90000, '3'));
        server->publish("vx40", "2.4", "vx40-2.4.bin", std::string(150000, '4'));
    }

    std::vector<std::string> server_options() const {
        return {"--firmware-server", server->base_url(), "--firmware-server-ca", server->ca_file().string()};
    }

    std::vector<std::string> with_server(std::vector<std::string> args) const {
        const auto options = server_options();
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }

    long file_requests() const {
        const auto lines = server->requests();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.starts_with("https GET /files/"); });
    }

    std::optional<FirmwareServer> server;
    TempDir scratch{"lab-firmware"};
    fs::path into = scratch.path() / "site-firmware";
};

TEST_F(FirmwareInLab, FetchForTheControllersOfASiteDownloadsEachTagOnce) {
    std::vector<std::string> args{"firmware", "fetch", "--into", into.string()};
    for (const auto& name : {"mx25a", "mx35a", "mx35b", "mx40a", "mx40b"}) {
        args.push_back("-i");
        args.push_back(address_of(name));
    }
    auto r = vx::lab::vxtools_on_host(with_server(args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "vx25 3.02 vx25-3.02.bin downloaded\nvx35 1.20 vx35-1.20.bin downloaded\n"
              "vx40 2.4 vx40-2.4.bin downloaded\n");
    EXPECT_EQ(file_requests(), 3);
    EXPECT_EQ(vx::lab::read_file(into / "vx40-2.4.bin"), std::string(150000, '4'));

    // The whole site from a list: nothing new to download.
    const fs::path list = scratch.path() / "site.txt";
    {
        std::ofstream out(list);
        for (const auto& name : SITE) out << address_of(name) << "\n";
    }
    r = vx::lab::vxtools_on_host(
        with_server({"firmware", "fetch", "--targets", list.string(), "--into", into.string()}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "vx25 3.02 vx25-3.02.bin up to date\nvx35 1.20 vx35-1.20.bin up to date\n"
              "vx40 2.4 vx40-2.4.bin up to date\n");
    EXPECT_EQ(file_requests(), 3);
}

TEST_F(FirmwareInLab, LatestOfAControllerOverItsWebInterface) {
    const auto r =
        vx::lab::vxtools_on_host(with_server({"firmware", "latest", "-i", address_of("mx40a"), "--json"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto object = nlohmann::json::parse(r.out);
    EXPECT_EQ(object.at("fw_tag"), "vx40");
    EXPECT_EQ(object.at("version"), "2.4");
    EXPECT_EQ(object.at("size"), 150000);
}

// The site host of a flash from a carried folder: the controllers answer
// there, the firmware server cannot be reached.
TEST_F(FirmwareInLab, TheSiteHostReachesTheControllersButNotTheServer) {
    // On its first version, whatever an earlier test flashed into it.
    ASSERT_EQ(vx::lab::power_cycle("mx35a").status, 0);
    const auto identified =
        vx::lab::run_in("mxsite", {vx::lab::vxtools(), "identify", "-i", address_of("mx35a")});
    EXPECT_EQ(identified.status, 0) << identified.err;
    EXPECT_EQ(identified.out, "VX HW 3.5 SW 1.16\n");

    std::vector<std::string> latest{vx::lab::vxtools(), "firmware", "latest", "--tag", "vx35"};
    const auto options = server_options();
    latest.insert(latest.end(), options.begin(), options.end());
    const auto cut_off = vx::lab::run_in("mxsite", latest);
    EXPECT_EQ(cut_off.status, 1);
    EXPECT_TRUE(cut_off.err.starts_with("Cannot get the newest firmware of vx35: ")) << cut_off.err;
    EXPECT_TRUE(server->requests().empty());
}

}  // namespace

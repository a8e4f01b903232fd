// Target lists: text lines and discovery JSON, each address once, and bad
// lists refused with their file and line.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/fleet_targets.hpp"
#include "common/errors.hpp"

namespace vx::cli {
namespace {

std::vector<std::string> addresses(const std::vector<fleet::Target>& targets) {
    std::vector<std::string> out;
    for (const auto& t : targets) out.push_back(t.ip_address);
    return out;
}

std::vector<fleet::Target> parsed(const std::string& text) {
    std::istringstream in(text);
    return parse_targets(in, "hosts.txt");
}

TEST(FleetTargets, TextLinesWithCommentsBlanksAndSpaces) {
    EXPECT_EQ(addresses(parsed("# site A\n\n10.0.0.5\n  plc-7.site.example \r\n\t10.0.0.6\n")),
              (std::vector<std::string>{"10.0.0.5", "plc-7.site.example", "10.0.0.6"}));
}

TEST(FleetTargets, DiscoveryJsonGivesAddressesAndNames) {
    const auto targets = parsed(R"( [{"ip_address": "10.0.0.5", "name": "Hall A", "sw_version": "1.16"},
                                     {"ip_address": "10.0.0.6"}] )");
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], (fleet::Target{"10.0.0.5", "Hall A"}));
    EXPECT_EQ(targets[1], (fleet::Target{"10.0.0.6", std::nullopt}));
    EXPECT_TRUE(parsed("[]").empty());
}

TEST(FleetTargets, BadListsNameTheirLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"10.0.0.5\nnot an address\n", "hosts.txt:2: not an address or host name"},
        {"10.0.0.5\n10.0.0.256\n", "hosts.txt:2: "},
        {"-rf\n", "hosts.txt:1: "},
        {"host_name\n", "hosts.txt:1: "},
        {"[{\"ip_address\": \"10.0.0.5\"},\n {\"name\": \"x\"}]", "hosts.txt:1: element 2 has no \"ip_address\""},
        {"[{\"ip_address\": \"10.0.0.5\"},\n oops]", "hosts.txt:2: not a JSON array"},
        {"[{\"ip_address\": \"; reboot\"}]", "hosts.txt:1: element 1: not an address"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        try {
            parsed(text);
            ADD_FAILURE() << "accepted";
        } catch (const TargetListError& bad) {
            EXPECT_TRUE(std::string(bad.what()).starts_with(reason)) << bad.what();
        }
    }
}

TEST(FleetTargets, EachAddressOnceInFirstOrderKeepingANameFromTheList) {
    const auto merged = merge_targets({"10.0.0.6", "10.0.0.5"}, {{"10.0.0.5", "Hall A"}, {"10.0.0.7", std::nullopt},
                                                                 {"10.0.0.6", std::nullopt}});
    ASSERT_EQ(addresses(merged), (std::vector<std::string>{"10.0.0.6", "10.0.0.5", "10.0.0.7"}));
    EXPECT_EQ(merged[1].name, "Hall A");
    EXPECT_THROW(merge_targets({}, {}), TargetListError);
}

TEST(FleetTargets, AMissingFileIsNamed) {
    std::istringstream none;
    try {
        read_targets("/nonexistent/hosts.txt", none);
        ADD_FAILURE() << "accepted";
    } catch (const TargetListError& bad) {
        EXPECT_EQ(std::string(bad.what()), "/nonexistent/hosts.txt: cannot be read");
    }
}

}  // namespace
}  // namespace vx::cli

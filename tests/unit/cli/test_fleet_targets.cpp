// Target lists: text lines and discovery JSON, host names resolved, each
// address once, and bad lists refused with their file and line.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "cli/fleet_targets.hpp"
#include "common/errors.hpp"

namespace vx::cli {
namespace {

// Reduces targets to their addresses in order, so the ordering checks compare plain string lists.
std::vector<std::string> addresses(const std::vector<flash::Target>& targets) {
    std::vector<std::string> out;
    for (const auto& t : targets) out.push_back(t.ip_address);
    return out;
}

// A site's names: dotted addresses stay, these names resolve, others fail
// as the system's lookup fails them.
std::string site_lookup(const std::string& given) {
    static const std::map<std::string, std::string> names = {
        {"plc-7.site.example", "10.0.0.7"}, {"hall-a", "10.0.0.5"}, {"hall-a.site.example", "10.0.0.5"}};
    if (given.find_first_not_of("0123456789.") == std::string::npos) return given;
    const auto found = names.find(given);
    // Unknown names throw AddressResolutionError. The tests below expect callers to wrap it in
    // TargetListError, prefixed with the file and line or with "-i", and keeping the lookup's text
    // at the end.
    if (found == names.end()) throw AddressResolutionError("'" + given + "': Name or service not known");
    return found->second;
}

// Every parse is labelled "hosts.txt", which is the prefix each expected error message starts
// with.
std::vector<flash::Target> parsed(const std::string& text) {
    std::istringstream in(text);
    return parse_targets(in, "hosts.txt", site_lookup);
}

TEST(FleetTargets, TextLinesWithCommentsBlanksAndSpaces) {
    // Surrounding spaces, a tab and a trailing carriage return are dropped, and comment and blank
    // lines give no target. Only the line written as a name keeps it as host_name; the plain
    // addresses get std::nullopt.
    const auto targets = parsed("# site A\n\n10.0.0.5\n  plc-7.site.example \r\n\t10.0.0.6\n");
    EXPECT_EQ(addresses(targets), (std::vector<std::string>{"10.0.0.5", "10.0.0.7", "10.0.0.6"}));
    EXPECT_EQ(targets[0].host_name, std::nullopt);
    EXPECT_EQ(targets[1].host_name, "plc-7.site.example");
}

TEST(FleetTargets, DiscoveryJsonGivesAddressesAndNames) {
    // A JSON element's "name" fills the third Target field, not host_name. Other keys such as
    // sw_version are not carried into the target.
    const auto targets = parsed(R"( [{"ip_address": "10.0.0.5", "name": "Hall A", "sw_version": "1.16"},
                                     {"ip_address": "10.0.0.6"}] )");
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], (flash::Target{"10.0.0.5", std::nullopt, "Hall A", std::nullopt, std::nullopt}));
    EXPECT_EQ(targets[1], (flash::Target{"10.0.0.6", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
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
        {"10.0.0.5\n\nnowhere.site.example\n", "hosts.txt:3: cannot resolve 'nowhere.site.example'"},
        {"[{\"ip_address\": \"10.0.0.5\"}, {\"ip_address\": \"nowhere\"}]",
         "hosts.txt:1: element 2: cannot resolve 'nowhere'"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        try {
            parsed(text);
            ADD_FAILURE() << "accepted";
        } catch (const TargetListError& bad) {
            // starts_with lets the cases that give only "hosts.txt:N: " check the place without
            // tying the test to the reason's wording.
            EXPECT_TRUE(std::string(bad.what()).starts_with(reason)) << bad.what();
        }
    }
}

TEST(FleetTargets, EachAddressOnceInFirstOrderKeepingANameFromTheList) {
    const auto merged = merge_targets({"10.0.0.6", "10.0.0.5"},
                                      {{"10.0.0.5", {}, "Hall A", {}, {}}, {"10.0.0.7", {}, {}, {}, {}}, {"10.0.0.6", {}, {}, {}, {}}},
                                      site_lookup);
    ASSERT_EQ(addresses(merged), (std::vector<std::string>{"10.0.0.6", "10.0.0.5", "10.0.0.7"}));
    EXPECT_EQ(merged[1].name, "Hall A");
    EXPECT_THROW(merge_targets({}, {}, site_lookup), TargetListError);
}

TEST(FleetTargets, NamesOfOneControllerAreOneTarget) {
    const auto merged = merge_targets({"hall-a", "10.0.0.5"}, parsed("hall-a.site.example\nplc-7.site.example\n"),
                                      site_lookup);
    ASSERT_EQ(addresses(merged), (std::vector<std::string>{"10.0.0.5", "10.0.0.7"}));
    EXPECT_EQ(merged[0].host_name, "hall-a");  // the first name given
    EXPECT_EQ(merged[1].host_name, "plc-7.site.example");
}

TEST(FleetTargets, AWebPortStaysWithItsTarget) {
    const auto targets = parsed("10.0.0.5:8080\nplc-7.site.example:81\n");
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].web_address(), "10.0.0.5:8080");
    EXPECT_EQ(targets[1].web_address(), "10.0.0.7:81");
    EXPECT_EQ(targets[1].host_name, "plc-7.site.example");
    const auto merged = merge_targets({"10.0.0.6:8080"}, {}, site_lookup);
    EXPECT_EQ(merged.at(0).ip_address, "10.0.0.6");
    EXPECT_EQ(merged.at(0).web_port, 8080);
}

TEST(FleetTargets, AnUnresolvableAddressOptionIsNamed) {
    try {
        merge_targets({"10.0.0.5", "nowhere"}, {}, site_lookup);
        ADD_FAILURE() << "accepted";
    } catch (const TargetListError& bad) {
        // Errors from the address option are prefixed with "-i" where list errors name the file,
        // and the lookup's own message follows.
        EXPECT_EQ(std::string(bad.what()), "-i: cannot resolve 'nowhere': Name or service not known");
    }
}

TEST(FleetTargets, AMissingFileIsNamed) {
    std::istringstream none;
    try {
        read_targets("/nonexistent/hosts.txt", none, site_lookup);
        ADD_FAILURE() << "accepted";
    } catch (const TargetListError& bad) {
        EXPECT_EQ(std::string(bad.what()), "/nonexistent/hosts.txt: cannot be read");
    }
}

}  // namespace
}  // namespace vx::cli

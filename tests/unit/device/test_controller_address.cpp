// What users may type to name a controller, and what it becomes.
#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "device/flash/controller_address.hpp"

namespace vx::flash {
namespace {

TEST(ControllerAddress, ReadsAnAddressOrANameWithAnOptionalWebPort) {
    struct Case {
        std::string text;
        std::optional<ControllerAddress> read;
    };
    // A port must be plain decimal from 1 to 65535 with no sign. A dotted address with an octet
    // above 255, an empty label, a leading hyphen or a blank is refused.
    const std::vector<Case> cases = {
        {"10.77.1.10", ControllerAddress{"10.77.1.10", std::nullopt}},
        {"10.77.1.10:8080", ControllerAddress{"10.77.1.10", 8080}},
        {"plc-7.site", ControllerAddress{"plc-7.site", std::nullopt}},
        {"plc-7.site:65535", ControllerAddress{"plc-7.site", 65535}},
        {"", std::nullopt},
        {":80", std::nullopt},
        {"10.77.1.10:", std::nullopt},
        {"10.77.1.10:0", std::nullopt},
        {"10.77.1.10:65536", std::nullopt},
        {"10.77.1.10:+80", std::nullopt},
        {"10.77.1.10:8o", std::nullopt},
        {"10.77.1.300", std::nullopt},
        {"no..such.host", std::nullopt},
        {"-plc.site", std::nullopt},
        {"a b", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = ControllerAddress::parse(c.text);
        ASSERT_EQ(read.has_value(), c.read.has_value());
        if (!read) continue;
        EXPECT_EQ(read->host, c.read->host);
        EXPECT_EQ(read->web_port, c.read->web_port);
        // text() must rebuild exactly the parsed input, so a port is written back only when one
        // was given.
        EXPECT_EQ(read->text(), c.text);
    }
}

TEST(ControllerAddress, ANameIsLookedUpOnceAndThePortGoesToTheWebOnly) {
    Target target = resolved_target("localhost:81");
    EXPECT_EQ(target.ip_address, "127.0.0.1");
    EXPECT_EQ(target.web_address(), "127.0.0.1:81");
    EXPECT_EQ(target.host_name, "localhost");

    target = resolved_target("10.77.1.10");
    EXPECT_EQ(target.web_address(), "10.77.1.10");
    // A literal address needs no lookup, so host_name stays empty.
    EXPECT_FALSE(target.host_name);
}

TEST(ControllerAddress, NamesThatCannotBeResolvedAreRefused) {
    // None asks a name server: the resolver refuses an empty label itself.
    for (const char* text : {"", ":80", "no..such.host"})
        EXPECT_THROW(resolved_target(text), AddressResolutionError) << text;
}

}  // namespace
}  // namespace vx::flash

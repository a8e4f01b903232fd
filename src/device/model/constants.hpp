// The controller family's constants: device kinds, hardware versions and the
// UDP protocol.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vx::model {

// Device kinds, the "device" field of an identification.
inline constexpr std::string_view VX = "VX";
inline constexpr std::string_view PELTO = "Pelto";
inline constexpr std::string_view QZ = "QZ";
inline constexpr std::string_view TAMO = "TAMO";
inline constexpr std::string_view UNKNOWN_DEVICE = "?";

// Hardware version keys of the device tables. "3.5+" stands for 3.5 and
// every later 3.x generation; no device ever reports it.
inline constexpr std::string_view VX_HW_40 = "4.0";
inline constexpr std::string_view VX_HW_35 = "3.5+";
inline constexpr std::string_view VX_HW_30 = "3.0";
inline constexpr std::string_view VX_HW_25 = "2.5";
inline constexpr std::string_view VX_HW_20 = "2.0";
inline constexpr std::array<std::string_view, 5> VX_HW_VERSIONS = {VX_HW_40, VX_HW_35, VX_HW_30, VX_HW_25,
                                                                   VX_HW_20};

// Discovery and the bootloader trigger share this port.
inline constexpr std::uint16_t VX_UDP_PORT = 30403;
// The discovery query: 28 ASCII bytes, nothing added.
inline constexpr std::string_view VX_UDP_DISCOVERY_MSG = "Discovery: Who is out there?";
// The datagram that makes a controller enter its bootloader; fixed by the
// controllers' firmware.
inline constexpr std::array<std::byte, 3> VX_UDP_BOOTLOADER_MSG = {std::byte{0x42}, std::byte{0x4c},
                                                                   std::byte{0x21}};

}  // namespace vx::model

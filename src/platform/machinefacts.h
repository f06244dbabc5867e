#pragma once
// Facts about this computer that the contact link describes: the id of a volume and the
// computer's name.

#include <QString>

#include <cstdint>
#include <optional>

namespace sifterra {

// The 32-bit id of the file system that holds `path` (the low half of statvfs's f_fsid);
// nothing when the path cannot be read.
std::optional<uint32_t> VolumeSerialNumber(const QString& path);

// The host name, nothing when it cannot be read.
std::optional<QString> HostName();

// A caller with room for this many characters, the terminating one included, gets the name.
inline constexpr qsizetype kComputerNameRoom = 15;

// The name when it fits in `room` characters with its terminating one, else nothing.
std::optional<QString> FitComputerName(const std::optional<QString>& name,
                                       qsizetype room = kComputerNameRoom);

// The host name as a caller with kComputerNameRoom characters of room gets it.
std::optional<QString> ComputerName();

}  // namespace sifterra

/*
 * Asks the system for a volume's id and the host name, giving nothing when a call fails.
 */
#include "platform/machinefacts.h"

#include "platform/text8.h"

#include <climits>
#include <cstring>
#include <sys/statvfs.h>
#include <unistd.h>

namespace sifterra {

std::optional<uint32_t> VolumeSerialNumber(const QString& path)
{
    struct statvfs info {};
    if (path.isEmpty() || statvfs(ToNativePath(path).constData(), &info) != 0)
        return std::nullopt;
    // Keeps the low 32 bits: 0x1234567890 becomes 0x34567890.
    return static_cast<uint32_t>(info.f_fsid);
}

std::optional<QString> HostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name) != 0)
        return std::nullopt;
    name[HOST_NAME_MAX] = '\0';  // a truncated name need not be terminated
    return DecodeText8(std::string_view(name, strlen(name)));
}

std::optional<QString> FitComputerName(const std::optional<QString>& name, qsizetype room)
{
    // The size leaves out the terminator, hence the 1: in a room of 15, 14 characters fit and 15
    // do not. A long name is refused, not cut.
    if (!name || name->size() + 1 > room)
        return std::nullopt;
    return name;
}

std::optional<QString> ComputerName() { return FitComputerName(HostName()); }

}  // namespace sifterra
